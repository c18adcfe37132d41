/*
 * Installs a copy of the application at the destination by way of a staging folder, so that an
 * unfinished copy never lies at the destination path. run() goes from checks that change nothing,
 * through copying and verifying in staging, to the swap and a second verification. Only after that
 * does it trash the source. isNewer() decides whether an installed copy is left in place.
 */
#include "HostControl/BundleMove.hpp"

#include "HostControl/HostBundleLayout.hpp"

namespace halvern::host_control {

namespace {
// A bare name gives ".", "/App" gives "/", and "/a/App" gives "/a".
std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
// Without a slash, rfind() gives npos, and adding 1 wraps to 0, so the whole path is returned.
std::string lastComponent(const std::string& path) { return path.substr(path.rfind('/') + 1); }
}  // namespace

bool BundleMove::isNewer(std::string_view a, std::string_view b) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      size_t ie = i, je = j;
      while (ie < a.size() && isDigit(a[ie])) ++ie;
      while (je < b.size() && isDigit(b[je])) ++je;
      std::string_view x = a.substr(i, ie - i), y = b.substr(j, je - j);
      while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
      while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
      // With leading zeros gone, the longer digit run is the larger number, so no conversion is
      // needed that could overflow. For 1.10 against 1.9 the runs "10" and "9" differ in length,
      // which settles it.
      if (x.size() != y.size()) return x.size() > y.size();
      if (x != y) return x > y;
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) > static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // One text has run out, so the one with more left is newer: 1.2.1 beats 1.2, while equal texts
  // give false.
  return a.size() - i > b.size() - j;
}

BundleMove::Outcome BundleMove::run(const std::function<bool()>& beforeReplacing,
                                    const std::function<void(std::string_view)>& log) {
  const std::string source = HostBundleLayout::standardized(source_);
  const std::string destination = HostBundleLayout::standardized(destination_);
  if (source == destination) return Outcome::moved;
  if (!files_.isWritableDirectory(parentOf(destination))) return Outcome::manual;

  // A link at the destination would send the install elsewhere: leave it alone.
  if (files_.isSymbolicLink(destination)) {
    log("the copy in Applications is a symbolic link");
    return Outcome::manual;
  }
  const bool exists = files_.fileExists(destination);
  if (exists) {
    const auto installed = files_.bundleIdentity(destination);
    if (!installed || installed->identifier != HostBundleLayout::appIdentifier) {
      log("the copy in Applications is not a readable Halvern Host");
      return Outcome::manual;
    }
    // An equal version is replaced, and so is any installed version when our own is unknown.
    if (ownVersion_ && isNewer(installed->version, *ownVersion_)) return Outcome::newerInstalled;
  }

  const auto staging = files_.stagingFolder(destination);
  if (!staging) {
    log("no staging folder: " + staging.error());
    return Outcome::manual;
  }
  auto cleanUp = [&] { (void)files_.remove(*staging); };
  const std::string staged = *staging + "/" + lastComponent(destination);
  if (auto copied = files_.copy(source, staged); !copied) {
    log("copy failed: " + copied.error());
    cleanUp();
    return Outcome::manual;
  }
  // The staged copy is verified, not the source, because the staged files are the ones that get
  // installed.
  if (auto verified = signatures_.verify(staged); !verified) {
    log("copy refused: " + verified.error());
    cleanUp();
    return Outcome::manual;
  }
  if (auto cleared = files_.removeQuarantine(staged); !cleared) log("quarantine not removed: " + cleared.error());

  if (exists) {
    // An empty callback counts as a refusal, so an installed copy is replaced only after an
    // explicit yes.
    if (!beforeReplacing || !beforeReplacing()) {
      log("replacing called off");
      cleanUp();
      return Outcome::manual;
    }
    // After the swap the older copy lies at `staged` until it is cleaned up.
    if (auto swapped = files_.exchange(staged, destination); !swapped) {
      log("final move failed: " + swapped.error());
      cleanUp();
      return Outcome::manual;
    }
  } else if (auto moved = files_.move(staged, destination); !moved) {
    log("final move failed: " + moved.error());
    cleanUp();
    return Outcome::manual;
  }

  // What now lies at the destination must still be the verified copy.
  if (auto installed = signatures_.verify(destination); !installed) {
    log("final move failed: " + installed.error());
    // A second swap brings the older copy back; a first install has none, so the new tree just
    // leaves the destination.
    auto back = exists ? files_.exchange(staged, destination) : files_.move(destination, staged);
    if (!back) log("older copy not put back: " + back.error());
    cleanUp();
    return Outcome::manual;
  }

  if (!files_.isOnReadOnlyVolume(source)) {
    if (auto trashed = files_.trash(source); !trashed) log("downloaded copy not trashed: " + trashed.error());
  }
  cleanUp();
  return Outcome::moved;
}

}  // namespace halvern::host_control
