/*
 * Handles a signed JSON list that maps program identifiers to SHA-256 digests. On the producing
 * side, bodyFor writes the text, sign signs it with a 32-byte Ed25519 seed, and publicKeyOf
 * derives the matching public key. On the reading side, verify checks the signature over the raw
 * body before parsing it, and only then fills the map that digestFor and identifierOf search. The
 * body must therefore reach verify byte for byte as it was signed; writing the same JSON anew with
 * other spacing would break the signature.
 */
#include "HostControl/InstallManifest.hpp"

#include <openssl/evp.h>

#include <memory>

#include "base/Json.hpp"

namespace halvern::host_control {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Takes exactly 64 lowercase hex digits, the form toHex writes; an uppercase digit gives none.
std::optional<ProgramDigest> fromHex(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  ProgramDigest out{};
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < 32; ++i) {
    const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high half: "af" gives 10 and 15, so 160 | 15 = 175.
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::string toHex(const ProgramDigest& d) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    // The reverse of fromHex: 175 >> 4 is 10, written "a", and 175 & 15 is 15, written "f".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace

ProgramDigest sha256Of(base::ByteView bytes) {
  ProgramDigest out{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr);
  return out;
}

std::expected<InstallManifest, InstallManifest::Error> InstallManifest::verify(base::ByteView body,
                                                                               base::ByteView signature,
                                                                               base::ByteView trustedPublicKey) {
  // An Ed25519 public key has 32 bytes and a signature 64. A wrong length is reported just like a
  // signature that does not match.
  if (trustedPublicKey.size() != 32 || signature.size() != 64) return std::unexpected(Error::badSignature);
  Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, trustedPublicKey.data(), trustedPublicKey.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing. OpenSSL may return 0 or a negative
  // number on failure, so only 1 counts as success.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), body.data(), body.size()) != 1) {
    return std::unexpected(Error::badSignature);
  }
  auto json = base::parseJson(body);
  if (!json) return std::unexpected(Error::malformed);
  auto root = base::JsonObject::of(*json);
  if (!root) return std::unexpected(Error::malformed);
  auto programs = root->member("programs");
  if (!programs || !(*programs)->is_object()) return std::unexpected(Error::malformed);
  InstallManifest manifest;
  for (auto it = (*programs)->begin(); it != (*programs)->end(); ++it) {
    // One bad entry fails the whole manifest; it is not skipped.
    if (!it->is_string()) return std::unexpected(Error::malformed);
    auto digest = fromHex(it->get_ref<const std::string&>());
    if (!digest) return std::unexpected(Error::malformed);
    manifest.programs_[it.key()] = *digest;
  }
  return manifest;
}

std::string InstallManifest::bodyFor(const std::map<std::string, ProgramDigest>& programs) {
  base::Json list = base::Json::object();
  for (const auto& [id, digest] : programs) list[id] = toHex(digest);
  base::Json root = base::Json::object();
  root["programs"] = std::move(list);
  // A failed write gives an empty text.
  return base::writeJson(root).value_or("");
}

std::optional<base::Bytes> InstallManifest::sign(std::string_view body, base::ByteView seed) {
  if (seed.size() != 32) return std::nullopt;
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  base::Bytes signature(64);
  // Goes in as the room in the buffer and comes back as the number of bytes written.
  size_t length = signature.size();
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &length, reinterpret_cast<const uint8_t*>(body.data()),
                     body.size()) != 1) {
    return std::nullopt;
  }
  return signature;
}

std::optional<base::Bytes> InstallManifest::publicKeyOf(base::ByteView seed) {
  if (seed.size() != 32) return std::nullopt;
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  base::Bytes out(32);
  size_t length = out.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1) return std::nullopt;
  return out;
}

std::optional<ProgramDigest> InstallManifest::digestFor(std::string_view identifier) const {
  auto it = programs_.find(std::string(identifier));
  if (it == programs_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> InstallManifest::identifierOf(const ProgramDigest& digest) const {
  // Searches by value, so the time grows with the list. If two identifiers share a digest, the
  // first one met is returned.
  for (const auto& [id, d] : programs_) {
    if (d == digest) return id;
  }
  return std::nullopt;
}

}  // namespace halvern::host_control
