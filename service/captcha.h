#pragma once

#include <string>

namespace kservice {

// A PNG picture of the digits of answer, with noise lines; drawn without any font.
std::string drawCaptcha(const std::string &answer);

} // namespace kservice
