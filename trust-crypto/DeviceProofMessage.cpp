/*
 * Makes and checks a signature that ties a browser's P-256 key to two DTLS fingerprints and a
 * time. Both directions reduce the fingerprints to one canonical hex form and then build the same
 * text, so differences in case or spacing between the two sides do not break the signature. The
 * check takes the public key from the proof itself, so success shows that the sender holds that
 * key; whether the resulting identity is a known one is not decided here.
 */
#include "trust-crypto/DeviceProofMessage.hpp"

#include <algorithm>
#include <vector>

#include "trust-crypto/Base64URL.hpp"
#include "trust-crypto/Hex.hpp"

namespace halvern::trust_crypto {

using base::Bytes;

namespace {

// The chunks are views into text, which must outlive them. With keepEmpty a trailing separator
// yields a last empty chunk: "a:" gives "a" and "".
std::vector<std::string_view> split(std::string_view text, char separator, bool keepEmpty) {
  std::vector<std::string_view> chunks;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    const std::string_view chunk = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (keepEmpty || !chunk.empty()) chunks.push_back(chunk);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return chunks;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
  return out;
}

}  // namespace

std::optional<std::string> DeviceProofMessage::fingerprintHex(std::string_view fingerprint) {
  const auto chunks = split(fingerprint, ' ', false);
  if (chunks.size() != 2 || lower(chunks[0]) != "sha-256") return std::nullopt;
  // Empty pieces are kept so that "AB::CD" yields an empty pair and is refused instead of being
  // read as two good ones.
  const auto pairs = split(chunks[1], ':', true);
  if (pairs.size() != 32) return std::nullopt;
  std::string joined;
  for (std::string_view pair : pairs) {
    // Checked pair by pair, because 64 digits in total could also come from uneven groups such as
    // "A:BCD".
    if (pair.size() != 2) return std::nullopt;
    joined += pair;
  }
  auto digest = Hex::decode(lower(joined));
  if (!digest || digest->size() != 32) return std::nullopt;
  return Hex::encode(*digest);
}

Bytes DeviceProofMessage::bytes(std::string_view macFingerprintHex, std::string_view browserFingerprintHex,
                                int64_t iat) {
  std::string text;
  // Each fingerprint line is 64 digits and a newline; the 21 covers the label's newline and the
  // longest int64_t, 20 characters with its minus sign.
  text.reserve(domain.size() + 2 * 65 + 21);
  text.append(domain).append("\n");
  text.append(macFingerprintHex).append("\n");
  text.append(browserFingerprintHex).append("\n");
  text.append(std::to_string(iat));
  return Bytes(text.begin(), text.end());
}

TrustResult<DeviceProof> DeviceProofMessage::make(const P256PrivateKey& privateKey, std::string_view macFingerprint,
                                                  std::string_view browserFingerprint, int64_t iat) {
  auto macHex = fingerprintHex(macFingerprint);
  auto browserHex = fingerprintHex(browserFingerprint);
  if (!macHex || !browserHex) return std::unexpected(TrustFormatError::invalidField("fingerprint"));
  // Device proofs take the signature as the platform makes it: no low-S rule.
  auto signature = privateKey.sign(bytes(*macHex, *browserHex, iat));
  if (!signature) return std::unexpected(TrustFormatError::fromSigner(signature.error()));
  return DeviceProof{Base64URL::encode(privateKey.publicKeyX963()), iat, Base64URL::encode(*signature)};
}

std::optional<TrustIdentity> DeviceProofMessage::verify(const DeviceProof& proof, std::string_view macFingerprint,
                                                        std::string_view browserFingerprint,
                                                        std::chrono::system_clock::time_point now) {
  auto macHex = fingerprintHex(macFingerprint);
  if (!macHex) return std::nullopt;
  auto browserHex = fingerprintHex(browserFingerprint);
  if (!browserHex) return std::nullopt;
  auto keyBytes = Base64URL::decode(proof.key);
  if (!keyBytes) return std::nullopt;
  auto identity = TrustIdentity::make(DeviceKind::browser, *keyBytes);
  if (!identity) return std::nullopt;
  auto signature = Base64URL::decode(proof.sig);
  if (!signature || signature->size() != P256PublicKey::signatureSize) return std::nullopt;
  auto key = P256PublicKey::fromX963(*keyBytes);
  if (!key || !key->verify(bytes(*macHex, *browserHex, proof.iat), *signature)) return std::nullopt;
  const int64_t nowSeconds =
      std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  // With now at 1000, an iat of 400 gives 600 and passes, while 399 gives 601 and is refused.
  int64_t skew = 0;
  // iat comes from the proof and may be any int64_t; subtracting the lowest one from a present-day
  // time would overflow.
  if (__builtin_sub_overflow(nowSeconds, proof.iat, &skew)) return std::nullopt;
  // |skew| ≤ maxSkew, written so that the lowest value cannot overflow a negation.
  if (skew > maxSkew || skew < -maxSkew) return std::nullopt;
  return std::move(*identity);
}

}  // namespace halvern::trust_crypto
