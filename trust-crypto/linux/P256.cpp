/*
 * Implements P-256 keys and ECDSA with SHA-256 on OpenSSL. Signatures cross this interface as 64
 * raw bytes, r then s, while OpenSSL works with DER, so verify converts raw to DER and sign
 * converts DER to raw. Public keys are uncompressed points, and both imported and generated keys
 * end up in a shared OpenSSL key with pools of ready contexts. A context is taken for one
 * operation and returned to the pool if that operation did not end in an error.
 */
#include "trust-crypto/P256.hpp"

#include <openssl/core_names.h>
#include <openssl/obj_mac.h>

#include <algorithm>

#include <openssl/sha.h>

#include "trust-crypto/linux/CtxPool.hpp"
#include "base/linux/OpenSslHandles.hpp"

namespace halvern::trust_crypto {

namespace detail {
// Held through a pointer to const and shared by copies of a key object, so the pools are mutable.
// Each pooled context is bound to this pkey and to one operation, which is why signing and
// verifying have separate pools.
struct P256Key {
  explicit P256Key(base::PKeyPtr k) : pkey(std::move(k)) {}
  base::PKeyPtr pkey;
  mutable CtxPool<base::PKeyCtxPtr> signers;    // sign-initialised
  mutable CtxPool<base::PKeyCtxPtr> verifiers;  // verify-initialised
};
}  // namespace detail

namespace {

// The length in bytes of r, of s and of a private scalar.
constexpr size_t kHalf = 32;
constexpr char kGroupName[] = "prime256v1";

const EC_GROUP* group() {
  // Built on first use and kept for the life of the process, so callers must not free the pointer
  // they get.
  static const base::EcGroupPtr g(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  return g.get();
}

// Builds an EC key from OpenSSL parameters: the group, the public point and,
// for a private key, the scalar.
base::PKeyPtr keyFromData(ByteView x963, const BIGNUM* privateScalar) {
  base::ParamBldPtr bld(OSSL_PARAM_BLD_new());
  if (!bld) return nullptr;
  // The builder keeps references to the strings and the scalar until OSSL_PARAM_BLD_to_param runs,
  // so the caller's data must stay alive until then. The length 0 makes OpenSSL measure the group
  // name itself.
  if (OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, kGroupName, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, x963.data(), x963.size()) != 1) {
    return nullptr;
  }
  if (privateScalar && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, privateScalar) != 1) {
    return nullptr;
  }
  base::ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
  base::PKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  EVP_PKEY* raw = nullptr;
  // The selection has to match what was pushed: with a scalar the result is a key pair, without
  // one a public key.
  const int selection = privateScalar ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
  if (EVP_PKEY_fromdata(ctx.get(), &raw, selection, params.get()) != 1) return nullptr;
  return base::PKeyPtr(raw);
}

std::optional<Bytes> publicX963(const EVP_PKEY* pkey) {
  Bytes out(P256PublicKey::x963Size);
  size_t length = 0;
  // An uncompressed point is 0x04 followed by two 32-byte coordinates, 65 bytes in all. A
  // compressed one has 33 bytes and fails the length test.
  if (EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &length) != 1 ||
      length != out.size() || out[0] != 0x04) {
    return std::nullopt;
  }
  return out;
}

base::EcdsaSigPtr sigFromRaw(ByteView raw) {
  // This check also protects the two fixed 32-byte reads below. The ranges of r and s are not
  // examined here.
  if (raw.size() != P256PublicKey::signatureSize) return nullptr;
  base::EcdsaSigPtr sig(ECDSA_SIG_new());
  base::BignumPtr r(BN_bin2bn(raw.data(), kHalf, nullptr));
  base::BignumPtr s(BN_bin2bn(raw.data() + kHalf, kHalf, nullptr));
  // ECDSA_SIG_set0 takes ownership only when it succeeds. On failure r and s still belong to their
  // own handles, so they are released after this test and not before.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return nullptr;
  (void)r.release();  // the signature owns r and s now
  (void)s.release();
  return sig;
}

std::optional<Bytes> derFromSig(const ECDSA_SIG* sig) {
  // The first call, with a null output, just measures. The second writes and advances the pointer
  // it is given, so it gets a copy and der keeps its start.
  const int length = i2d_ECDSA_SIG(sig, nullptr);
  if (length <= 0) return std::nullopt;
  Bytes der(static_cast<size_t>(length));
  uint8_t* out = der.data();
  if (i2d_ECDSA_SIG(sig, &out) != length) return std::nullopt;
  return der;
}

std::optional<Bytes> rawFromSig(const ECDSA_SIG* sig) {
  const BIGNUM* r = ECDSA_SIG_get0_r(sig);
  const BIGNUM* s = ECDSA_SIG_get0_s(sig);
  Bytes raw(P256PublicKey::signatureSize);
  // BN_bn2binpad writes the magnitude and would lose a minus sign, so negatives are refused first.
  // It pads on the left, so r = 5 becomes 31 zero bytes and then 05, and it fails if the number
  // needs more than 32 bytes.
  if (BN_is_negative(r) || BN_is_negative(s) ||
      BN_bn2binpad(r, raw.data(), kHalf) != static_cast<int>(kHalf) ||
      BN_bn2binpad(s, raw.data() + kHalf, kHalf) != static_cast<int>(kHalf)) {
    return std::nullopt;
  }
  return raw;
}

}  // namespace

// The result varies in length: DER drops leading zero bytes and adds one where the top bit is set,
// so that the integer stays positive.
std::optional<Bytes> p256SignatureToDer(ByteView rawSignature) {
  auto sig = sigFromRaw(rawSignature);
  if (!sig) return std::nullopt;
  return derFromSig(sig.get());
}

std::optional<Bytes> p256SignatureFromDer(ByteView der) {
  const uint8_t* in = der.data();
  base::EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(der.size())));
  // d2i moves in past what it parsed; if it stops short of the end, extra bytes follow the
  // signature and the input is refused.
  if (!sig || in != der.data() + der.size()) return std::nullopt;
  // Only the one DER form: a BER variant that OpenSSL tolerates would
  // re-encode differently.
  auto again = derFromSig(sig.get());
  if (!again || !std::equal(again->begin(), again->end(), der.begin(), der.end())) return std::nullopt;
  return rawFromSig(sig.get());
}

P256PublicKey::P256PublicKey(Bytes x963, std::shared_ptr<const detail::P256Key> key)
    : x963_(std::move(x963)), key_(std::move(key)) {}

std::optional<P256PublicKey> P256PublicKey::fromX963(ByteView x963) {
  // The length is tested first so that reading x963[0] is valid even for empty input.
  if (x963.size() != x963Size || x963[0] != 0x04) return std::nullopt;
  // Importing the point checks that it lies on the curve; the quick public
  // check also refuses the point at infinity.
  base::PKeyPtr pkey = keyFromData(x963, nullptr);
  if (!pkey) return std::nullopt;
  base::PKeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
  if (!check || EVP_PKEY_public_check_quick(check.get()) != 1) return std::nullopt;
  auto key = std::make_shared<detail::P256Key>(std::move(pkey));
  return P256PublicKey(Bytes(x963.begin(), x963.end()), std::move(key));
}

bool P256PublicKey::verify(ByteView message, ByteView rawSignature) const {
  // A signature of the wrong length yields false here, before any hashing or use of a context.
  auto sig = sigFromRaw(rawSignature);
  if (!sig) return false;
  auto der = derFromSig(sig.get());
  if (!der) return false;
  uint8_t digest[SHA256_DIGEST_LENGTH];
  // EVP_PKEY_verify takes a finished digest and not the message, so the hashing happens here, just
  // as in sign.
  SHA256(base::dataOrEmpty(message), message.size(), digest);
  base::PKeyCtxPtr ctx = key_->verifiers.take();
  if (!ctx) {
    ctx.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, key_->pkey.get(), nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return false;
  }
  const int result = EVP_PKEY_verify(ctx.get(), der->data(), der->size(), digest, sizeof digest);
  // 0 is a bad signature, negative an error that may have spoilt the context.
  if (result >= 0) key_->verifiers.give(std::move(ctx));
  return result == 1;
}

P256PrivateKey::P256PrivateKey(Bytes publicKeyX963, std::shared_ptr<const detail::P256Key> key)
    : publicKeyX963_(std::move(publicKeyX963)), key_(std::move(key)) {}

std::expected<P256PrivateKey, SignerError> P256PrivateKey::generate() {
  base::PKeyPtr pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!pkey) return std::unexpected(SignerError{"p256 key generation"});
  // Reading the point back also confirms that it is in the uncompressed form that fromX963
  // accepts.
  auto pub = publicX963(pkey.get());
  if (!pub) return std::unexpected(SignerError{"p256 public key"});
  auto key = std::make_shared<detail::P256Key>(std::move(pkey));
  return P256PrivateKey(std::move(*pub), std::move(key));
}

std::expected<P256PrivateKey, SignerError> P256PrivateKey::fromRaw(ByteView scalar) {
  if (scalar.size() != kHalf) return std::unexpected(SignerError{"p256 private key length"});
  base::BignumPtr d(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr));
  const BIGNUM* order = EC_GROUP_get0_order(group());
  // A valid scalar lies between 1 and the group order minus 1, so both zero and the order itself
  // are refused. It is not reduced modulo the order, which would quietly turn the input into
  // another key.
  if (!d || BN_is_zero(d.get()) || BN_cmp(d.get(), order) >= 0) {
    return std::unexpected(SignerError{"p256 private key range"});
  }
  // OpenSSL 3.0 does not derive the public point on import: compute d·G.
  base::BnCtxPtr bnCtx(BN_CTX_new());
  base::EcPointPtr point(EC_POINT_new(group()));
  Bytes x963(P256PublicKey::x963Size);
  // The scalar in third place multiplies the group's generator; the two null arguments leave out
  // the optional second product.
  if (!bnCtx || !point || EC_POINT_mul(group(), point.get(), d.get(), nullptr, nullptr, bnCtx.get()) != 1 ||
      EC_POINT_point2oct(group(), point.get(), POINT_CONVERSION_UNCOMPRESSED, x963.data(), x963.size(),
                         bnCtx.get()) != x963.size()) {
    return std::unexpected(SignerError{"p256 public key"});
  }
  // x963 is moved into the result only at the end, because the import still reads it here.
  base::PKeyPtr pkey = keyFromData(x963, d.get());
  if (!pkey) return std::unexpected(SignerError{"p256 private key"});
  auto key = std::make_shared<detail::P256Key>(std::move(pkey));
  return P256PrivateKey(std::move(x963), std::move(key));
}

std::expected<Bytes, SignerError> P256PrivateKey::sign(ByteView message) const {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(base::dataOrEmpty(message), message.size(), digest);
  base::PKeyCtxPtr ctx = key_->signers.take();
  if (!ctx) {
    ctx.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, key_->pkey.get(), nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) return std::unexpected(SignerError{"p256 sign init"});
  }
  // Each DER integer takes at most 2 header bytes and 33 of content, so two take 70, and the
  // sequence header makes 72. That fits in 80.
  uint8_t der[80];
  size_t length = sizeof der;
  // length enters as the buffer's capacity and leaves as the true DER size, which the parse below
  // depends on.
  if (EVP_PKEY_sign(ctx.get(), der, &length, digest, sizeof digest) != 1) {
    return std::unexpected(SignerError{"p256 sign"});
  }
  // The context has done its work by now, so it goes back even if the conversion below fails.
  key_->signers.give(std::move(ctx));
  const uint8_t* in = der;
  base::EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(length)));
  if (!sig) return std::unexpected(SignerError{"p256 signature form"});
  // Padding both halves to 32 bytes gives every signature the fixed size that verify demands,
  // however short its DER form was.
  auto raw = rawFromSig(sig.get());
  if (!raw) return std::unexpected(SignerError{"p256 signature form"});
  return std::move(*raw);
}

}  // namespace halvern::trust_crypto
