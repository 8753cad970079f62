// Init: the web page bridge. The web start step at the end of the boot object's start,
// ReceiveJsInfo and ResetScreen (called by name from the hosting page), DoPublish and RegexUrl.
#include <string>

#include "launcher/Init.h"

void Init::WebStartStep() {}

void Init::ReceiveJsInfo(const std::string&) {}

void Init::ResetScreen(const std::string&) {}

void Init::DoPublish(bool, std::optional<nlohmann::ordered_json>) {}

std::string Init::RegexUrl(const std::string&, const std::string&) { return ""; }
