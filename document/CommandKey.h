#pragma once

#include <map>
#include <string>

namespace vantu {

// The DES key of every cipher use of the common layer: command names sent to
// the cloud, values of config.json, passwords of users.json. It is a setting
// of config.cfg named by kCommandKeySetting; without it the key is
// kDefaultCommandKey. The data process unit sets it at start-up.
extern const char kDefaultCommandKey[];  // "QUBRATEW"
extern const char kCommandKeySetting[];  // "CommandKey"

// Thread-safe.
std::string CommandKey();
void SetCommandKey(const std::string& key);  // an empty key restores the default

// Element name -> value text used to fill a cloud command template.
using CommandFieldMap = std::map<std::string, std::string>;

}  // namespace vantu
