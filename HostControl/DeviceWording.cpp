/*
 * Picks the phrase that names a viewer's device, taking the first branch that fits: the app, a
 * browser known by name, then a browser without one. Each phrase is looked up through
 * HostLocalization by its English text, with a note describing its use.
 * DeviceInfo::fromLegacyBrowserName() has its own copy of the English browser phrases, so a change
 * of wording here has to be weighed there too.
 */
#include "HostControl/DeviceWording.hpp"

#include "HostControl/HostLocalization.hpp"

namespace halvern::host_control {

std::string DeviceWording::label(const DeviceInfo& device) {
  using P = DeviceInfo::Platform;
  using B = DeviceInfo::Browser;
  if (device.kind == DeviceInfo::Kind::app) {
    switch (device.platform) {
      case P::mac: return HostLocalization::localized("Halvern on Mac", "A viewer's device: the Halvern app on a Mac");
      case P::iphone:
        return HostLocalization::localized("Halvern on iPhone", "A viewer's device: the Halvern app on an iPhone");
      case P::ipad:
        return HostLocalization::localized("Halvern on iPad", "A viewer's device: the Halvern app on an iPad");
      // Only three platforms have an app phrase of their own; an app on Windows, for one, becomes
      // "Halvern on a device".
      default:
        return HostLocalization::localized("Halvern on a device",
                                           "A viewer's device: the Halvern app on some other device");
    }
  }
  // Stays null when the browser is absent and when it is Browser::other, and both then take the
  // nameless phrases at the end.
  const char* name = nullptr;
  if (device.browser) {
    switch (*device.browser) {
      case B::chrome: name = "Chrome"; break;
      case B::safari: name = "Safari"; break;
      case B::firefox: name = "Firefox"; break;
      case B::edge: name = "Edge"; break;
      case B::other: break;
    }
  }
  if (name != nullptr) {
    static constexpr std::string_view note =
        "A viewer's device: a browser on a platform; the placeholder is the browser's name such as Chrome";
    // Set by the switch, which has no default: a platform added to the enum needs a case here, or
    // the lookup runs with an empty key.
    std::string_view key;
    switch (device.platform) {
      case P::mac: key = "%@ on a Mac"; break;
      case P::iphone: key = "%@ on an iPhone"; break;
      case P::ipad: key = "%@ on an iPad"; break;
      case P::windows: key = "%@ on a Windows PC"; break;
      case P::linux: key = "%@ on a Linux computer"; break;
      case P::android: key = "%@ on an Android device"; break;
      case P::chromeos: key = "%@ on a Chromebook"; break;
      case P::other: key = "%@ on a device"; break;
    }
    // The lookup comes before the filling because the key is the text with its placeholder. "%@ on
    // a Mac" is looked up first, then "Chrome" is put in, giving "Chrome on a Mac" in English.
    return HostLocalization::fill(HostLocalization::localized(key, note), {name});
  }
  static constexpr std::string_view note = "A viewer's device: a web browser whose name is not known, on a platform";
  switch (device.platform) {
    case P::mac: return HostLocalization::localized("A web browser on a Mac", note);
    case P::iphone: return HostLocalization::localized("A web browser on an iPhone", note);
    case P::ipad: return HostLocalization::localized("A web browser on an iPad", note);
    case P::windows: return HostLocalization::localized("A web browser on a Windows PC", note);
    case P::linux: return HostLocalization::localized("A web browser on a Linux computer", note);
    case P::android: return HostLocalization::localized("A web browser on an Android device", note);
    case P::chromeos: return HostLocalization::localized("A web browser on a Chromebook", note);
    // Without a browser name or a known platform nothing is left to tell, so this falls to the
    // bare "A web browser" below.
    case P::other: break;
  }
  return HostLocalization::localized("A web browser", note);
}

}  // namespace halvern::host_control
