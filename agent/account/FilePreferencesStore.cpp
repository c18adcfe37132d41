/*
 * Loads and saves preferences inside a sealed envelope and decides how far the file on disk can be
 * believed. load() weighs whether a seal store is in use, whether its key can be read and exists,
 * and whether the file is present, sealed and matching. Depending on that it returns the settings,
 * the settings with access switches reset, or defaults. save() reuses or creates the key and
 * writes the envelope that openSealed later checks. Nothing is cached, so each call reads the key
 * again.
 */
#include "agent/account/FilePreferencesStore.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <nlohmann/json.hpp>

#include <cstdio>

#include "HostControl/HostPaths.hpp"
#include "agent/account/PrivateFile.hpp"
#include "base/Base64.hpp"
#include "trust-crypto/SecureRandom.hpp"

namespace halvern::agent::account {

namespace {

// Returns 32 bytes, cut down from the larger buffer, or an empty result if HMAC fails. Empty
// inputs point at a dummy byte with length 0, so OpenSSL is not handed a null pointer.
base::Bytes hmacSha256(base::ByteView key, base::ByteView body) {
  base::Bytes out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  static const uint8_t empty = 0;
  if (!HMAC(EVP_sha256(), key.empty() ? &empty : key.data(), static_cast<int>(key.size()),
            body.empty() ? &empty : body.data(), body.size(), out.data(), &length)) {
    return {};
  }
  out.resize(length);
  return out;
}

struct Sealed {
  base::Bytes body;
  base::Bytes seal;
};

// Checks the shape only: both fields must be strings holding valid base64. Whether the seal
// matches is for openSealed to decide.
std::optional<Sealed> parseSealed(base::ByteView file) {
  const base::Json object = base::Json::parse(file.begin(), file.end(), nullptr, false);
  if (object.is_discarded() || !object.is_object()) return std::nullopt;
  const auto body = object.find("body");
  const auto seal = object.find("seal");
  if (body == object.end() || seal == object.end() || !body->is_string() || !seal->is_string()) return std::nullopt;
  auto bodyBytes = base::base64Decode(body->get_ref<const std::string&>());
  auto sealBytes = base::base64Decode(seal->get_ref<const std::string&>());
  if (!bodyBytes || !sealBytes) return std::nullopt;
  return Sealed{std::move(*bodyBytes), std::move(*sealBytes)};
}

// Decodes what cannot be trusted and closes the access switches.
HostPreferences untrustedReading(base::ByteView bytes) {
  HostPreferences p = HostPreferences::decode(bytes).value_or(HostPreferences{});
  p.resetAccessSwitches();
  return p;
}

HostPreferences closedDefaults() {
  HostPreferences p;
  p.resetAccessSwitches();
  return p;
}

}  // namespace

FilePreferencesStore::FilePreferencesStore(std::string path, std::shared_ptr<SecretStore> sealStore,
                                           std::shared_ptr<base::LogSink> logSink)
    : path_(std::move(path)), sealStore_(std::move(sealStore)), log_("preferences", std::move(logSink)) {}

std::optional<HostPreferences> FilePreferencesStore::openSealed(base::ByteView file, base::ByteView key) {
  const auto sealed = parseSealed(file);
  if (!sealed) return std::nullopt;
  const base::Bytes expected = hmacSha256(key, sealed->body);
  // The emptiness test matters: a failed HMAC and an empty seal would both have size 0 and compare
  // as equal. The sizes must agree before CRYPTO_memcmp, which reads the same number of bytes from
  // both and takes the same time wherever they differ.
  if (expected.empty() || expected.size() != sealed->seal.size() ||
      CRYPTO_memcmp(expected.data(), sealed->seal.data(), expected.size()) != 0) {
    return std::nullopt;
  }
  // The body is decoded only after its seal has matched.
  return HostPreferences::decode(sealed->body);
}

// A file that failed its check is moved out of the way, so that neither this
// start nor a later one takes its settings, and the owner can still look at it.
HostPreferences FilePreferencesStore::untrusted(const char* why) {
  // The rename replaces an earlier set-aside file. With the path now free, later loads find a key
  // but no file and keep returning closed defaults until something is saved.
  if (std::rename(path_.c_str(), setAsidePath().c_str()) == 0) {
    log_.error("{}: set aside as {}", why, setAsidePath());
  } else {
    log_.error("{}: could not set it aside", why);
  }
  return closedDefaults();
}

HostPreferences FilePreferencesStore::load() {
  const std::optional<base::Bytes> file = PrivateFile::read(path_);
  if (!sealStore_) {
    if (!file) return {};
    return HostPreferences::decode(*file).value_or(HostPreferences{});
  }
  const auto key = sealStore_->read(sealKeyItem);
  if (!key) {
    // The key may come back (a locked keychain): the file is kept.
    log_.error("preferences seal key unreadable: {}", key.error().describe());
    return file ? untrustedReading(*file) : closedDefaults();
  }
  const std::optional<base::Bytes>& keyBytes = *key;
  if (!file) {
    // Neither file nor key means nothing was ever sealed here, so the ordinary defaults apply.
    if (!keyBytes) return {};
    log_.error("preferences file missing while its seal key exists");
    return closedDefaults();
  }
  if (!parseSealed(*file)) {
    if (!keyBytes) {
      // Plain JSON is accepted only while no key exists. The next successful save creates one and
      // seals the file, and from then on an unsealed file is set aside.
      if (auto plain = HostPreferences::decode(*file)) return *plain;
      log_.error("preferences file unreadable or unsealed");
      return {};
    }
    return untrusted("preferences file unreadable or unsealed");
  }
  // A sealed file without its key cannot be checked, so it ends up with the mismatches below.
  if (keyBytes) {
    if (auto p = openSealed(*file, *keyBytes)) return *p;
  }
  return untrusted("preferences file seal does not match");
}

bool FilePreferencesStore::save(const HostPreferences& preferences) {
  const auto folder = host_control::HostPaths::folderOf(path_);
  if (!host_control::HostPaths::preparePrivateFolder(folder)) {
    log_.error("preferences not saved: {}", "folder not private");
    return false;
  }
  const base::Bytes body = preferences.encode();
  if (!sealStore_) {
    if (auto w = PrivateFile::write(body, path_); !w) {
      log_.error("preferences not saved: {}", describe(w.error()));
      return false;
    }
    return true;
  }
  auto key = sealStore_->read(sealKeyItem);
  // An unreadable key is not the same as a missing one. Making a new key here could overwrite one
  // that is only out of reach for now.
  if (!key) {
    log_.error("preferences not saved: {}", key.error().describe());
    return false;
  }
  base::Bytes keyBytes;
  // A key of any length but 32 bytes is replaced like a missing one.
  if (*key && (*key)->size() == 32) {
    keyBytes = std::move(**key);
  } else {
    keyBytes = trust_crypto::secureRandomBytes(32);
    // The key is stored before the file is written, so no file is sealed under a key that the
    // store failed to keep.
    if (auto w = sealStore_->write(keyBytes, sealKeyItem); !w) {
      log_.error("preferences not saved: {}", w.error().describe());
      return false;
    }
  }
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["body"] = base::base64Encode(body);
  // The seal covers the raw body bytes, not their base64 text, which is why openSealed decodes
  // first and then compares.
  object["seal"] = base::base64Encode(hmacSha256(keyBytes, body));
  const std::string text = object.dump();
  if (auto w = PrivateFile::write(base::asBytes(text), path_); !w) {
    log_.error("preferences not saved: {}", describe(w.error()));
    return false;
  }
  return true;
}

}  // namespace halvern::agent::account
