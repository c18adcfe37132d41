/*
 * Stores each secret as a private file of its own in one folder. read, write and remove all derive
 * the file's path with pathOf and hold the same mutex, so calls on one object do not overlap. Only
 * write prepares the folder; the other two treat a missing folder as holding no secrets.
 */
#include "agent/account/FileSecretStore.hpp"

#include <cerrno>
#include <sys/stat.h>

#include "HostControl/HostPaths.hpp"
#include "agent/account/PrivateFile.hpp"

namespace halvern::agent::account {

FileSecretStore::FileSecretStore(std::string folder) : folder_(std::move(folder)) {}

// Spells each byte of the name as two hex digits, so "a/b" becomes "612f62" and no name can
// contain a separator or leave the folder. The unsigned char keeps bytes from 0x80 up from giving
// a negative index.
std::string FileSecretStore::pathOf(const std::string& name) const {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = folder_ + "/";
  for (const unsigned char c : name) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

std::expected<std::optional<Bytes>, SecretStoreError> FileSecretStore::read(const std::string& name) {
  std::lock_guard lock(mutex_);
  const std::string path = pathOf(name);
  struct stat st {};
  // Separates a secret that was never stored, which is a normal empty result, from one that exists
  // but cannot be read. lstat does not follow links, so a dangling link counts as existing.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<Bytes>{};
    return std::unexpected(SecretStoreError::keychain(SecretStoreError::ioFailure));
  }
  auto bytes = PrivateFile::read(path);
  if (!bytes) return std::unexpected(SecretStoreError::keychain(SecretStoreError::ioFailure));
  return std::optional<Bytes>{std::move(*bytes)};
}

std::expected<void, SecretStoreError> FileSecretStore::write(ByteView bytes, const std::string& name) {
  std::lock_guard lock(mutex_);
  if (!host_control::HostPaths::preparePrivateFolder(folder_)) {
    return std::unexpected(SecretStoreError::keychain(SecretStoreError::ioFailure));
  }
  if (!PrivateFile::write(bytes, pathOf(name))) {
    return std::unexpected(SecretStoreError::keychain(SecretStoreError::ioFailure));
  }
  return {};
}

std::expected<void, SecretStoreError> FileSecretStore::remove(const std::string& name) {
  std::lock_guard lock(mutex_);
  struct stat st {};
  // Without the folder there is nothing to remove, and that counts as success.
  if (::lstat(folder_.c_str(), &st) != 0) return {};
  if (!PrivateFile::remove(pathOf(name))) return std::unexpected(SecretStoreError::keychain(SecretStoreError::ioFailure));
  return {};
}

}  // namespace halvern::agent::account
