/*
 * Supplies the texts about connecting devices, in two kinds. Fixed texts go through text(), which
 * only looks them up; texts that carry a device name or an email go through with(), which also
 * fills in the cleaned value. Nothing is stored between calls.
 */
#include "HostControl/ConnectionWording.hpp"

#include "HostControl/HostLocalization.hpp"
#include "HostControl/Wording.hpp"

namespace halvern::host_control {

namespace {
using L = HostLocalization;
// The English wording is itself what the lookup receives, so rewording a text here also changes
// what is looked up. The note goes along with it to describe where the text appears.
std::string text(std::string_view english, std::string_view note) { return L::localized(english, note); }
// The lookup sees the text with its placeholder still in it, and the value is set in afterwards.
// The other order would look up a different text for every device name.
std::string with(std::string_view key, std::string_view note, std::string_view value) {
  return L::fill(L::localized(key, note), {Wording::cleanName(value)});
}
}  // namespace

std::string ConnectionWording::askBeforeConnecting() {
  return text("Ask Before Connecting", "Switch: every connection must first be allowed at this Mac");
}
std::string ConnectionWording::askOnNote() {
  return text("Every connection waits until you allow it here, even from your own devices.",
              "Note under Ask Before Connecting while it is on");
}
std::string ConnectionWording::askOffNote() {
  return text("Your devices signed in to your account connect right away, without a code.",
              "Note under Ask Before Connecting while it is off");
}
std::string ConnectionWording::close() { return text("Close", "Button that closes the panel"); }
std::string ConnectionWording::historyTitle() {
  return text("Recent Connections", "Section of who connected lately");
}
std::string ConnectionWording::historyEmpty() {
  return text("No connections yet.", "Empty list of recent connections");
}
std::string ConnectionWording::fromBrowser() {
  return text("from a web browser", "Recent connections: how a device connected");
}
std::string ConnectionWording::fromApp() {
  return text("from the Halvern app", "Recent connections: how a device connected");
}
std::string ConnectionWording::previewTakenNow() {
  return text("One of your devices took a small picture of the screen",
              "Spoken for a few seconds after one of the user's devices took a small still of the screen");
}

std::string ConnectionWording::yourAccount(std::string_view email) {
  return with("Signed in to your account (%@)", "Request panel line; the placeholder is the account's email", email);
}
std::string ConnectionWording::requestTitle(std::string_view device) {
  return with("%@ wants to connect to this Mac", "Request panel title; the placeholder is the device", device);
}
// One text serves both a refusal and a request that nobody answered, so the history does not tell
// the two apart.
std::string ConnectionWording::historyRefused(std::string_view device) {
  return with("%@ wasn't allowed to connect", "Recent connections: refused or unanswered; the placeholder is the "
                                              "device's name",
              device);
}
std::string ConnectionWording::historyApproved(std::string_view device) {
  return with("%@ was allowed to connect", "Recent connections: allowed; the placeholder is the device's name",
              device);
}
std::string ConnectionWording::historyPreviewed(std::string_view device) {
  return with("%@ took a small picture of the screen",
              "Recent connections: a device took a small still of the screen; the placeholder is its name", device);
}
std::string ConnectionWording::notifyConnected(std::string_view device) {
  return with("%@ connected to this Mac", "Notification; the placeholder is the device's name", device);
}

// The list is kept by hand: a new fixed text is missing from it until its call is added here.
// Texts with a placeholder have no place in it, since they need a value.
std::vector<std::string> ConnectionWording::allFixedText() {
  return {askBeforeConnecting(), askOnNote(), askOffNote(), close(), historyTitle(), historyEmpty(), fromBrowser(),
          fromApp()};
}

}  // namespace halvern::host_control
