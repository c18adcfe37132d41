/*
 * Converts a viewer's device between its struct and three outside forms: strict JSON, a loosely
 * typed JSON value and a plain English phrase. What toJson() writes, fromJson() reads back,
 * stopping with the first error it meets. The two lenient readers return nothing when they can't
 * make out a device and give no reason.
 */
#include "HostControl/DeviceInfo.hpp"

#include <array>
#include <string>
#include <utility>

#include "HostControl/detail/JsonWrite.hpp"

namespace halvern::host_control {

base::Json DeviceInfo::toJson() const {
  base::Json j = base::Json::object();
  j["kind"] = host_control::toJson(kind);
  j["platform"] = host_control::toJson(platform);
  detail::putOptional(j, "browser", browser);
  return j;
}

base::JsonResult<DeviceInfo> DeviceInfo::fromJson(const base::Json& json) {
  auto o = base::JsonObject::of(json, "device");
  if (!o) return std::unexpected(o.error());
  auto kind = o->required<Kind>("kind");
  if (!kind) return std::unexpected(kind.error());
  auto platform = o->required<Platform>("platform");
  if (!platform) return std::unexpected(platform.error());
  // There are two layers here: the outer result tells whether reading failed, the inner optional
  // whether a browser was given. The device built below may therefore have no browser.
  auto browser = o->optional<Browser>("browser");
  if (!browser) return std::unexpected(browser.error());
  return DeviceInfo{*kind, *platform, *browser};
}

std::optional<DeviceInfo> DeviceInfo::fromLooseJson(const base::Json* value) {
  if (value == nullptr || !value->is_object()) return std::nullopt;
  // A missing key and a value that isn't a string count the same, so {"kind": 1} ends like {}: no
  // device.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = value->find(key);
    if (it == value->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto kindText = text("kind");
  auto kind = kindText ? fromRawValue<Kind>(*kindText) : std::nullopt;
  if (!kind) return std::nullopt;
  auto platformText = text("platform");
  auto platform = platformText ? fromRawValue<Platform>(*platformText) : std::nullopt;
  if (!platform) return std::nullopt;
  auto browserText = text("browser");
  return DeviceInfo{*kind, *platform, browserText ? fromRawValue<Browser>(*browserText) : std::nullopt};
}

std::optional<DeviceInfo> DeviceInfo::fromLegacyBrowserName(std::string_view text) {
  // Spaces and tabs only; line breaks are kept and so never match.
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  // DeviceWording::label() writes "A web browser" both for an absent browser and for
  // Browser::other, so reading the phrase back gives an absent one.
  static constexpr std::array<std::pair<std::string_view, std::optional<Browser>>, 5> browsers{{
      {"Chrome", Browser::chrome},
      {"Safari", Browser::safari},
      {"Firefox", Browser::firefox},
      {"Edge", Browser::edge},
      {"A web browser", std::nullopt},
  }};
  static constexpr std::array<std::pair<std::string_view, Platform>, 7> platforms{{
      {"a Mac", Platform::mac},
      {"an iPhone", Platform::iphone},
      {"an iPad", Platform::ipad},
      {"a Windows PC", Platform::windows},
      {"a Linux computer", Platform::linux},
      {"an Android device", Platform::android},
      {"a Chromebook", Platform::chromeos},
  }};
  for (const auto& [name, browser] : browsers) {
    for (const auto& [phrase, platform] : platforms) {
      // The sizes must add up exactly, or words between " on " and the platform would slip
      // through. "Chrome on a Mac" has 6 + 4 + 5 = 15 characters. The starts_with() test has to
      // precede substr(), which throws when its start lies past the end.
      if (text.size() == name.size() + 4 + phrase.size() && text.starts_with(name) &&
          text.substr(name.size(), 4) == " on " && text.ends_with(phrase)) {
        return DeviceInfo{Kind::browser, platform, browser};
      }
    }
  }
  return std::nullopt;
}

}  // namespace halvern::host_control
