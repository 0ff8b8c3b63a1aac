#pragma once
// The administrator's one-shot actions of tarnix-service, run instead of the
// service on its database: add an account (the password read from a stream,
// standard input), remove one, and make a backup. Each returns the exit
// status and writes one line on out or err.
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "service/ServiceStore.h"

namespace tarnix::service {

// What a new account's name may be: 1 to 64 bytes, no control character (it
// would break a reply line or a log line) and no "," (get2's separator).
bool IsValidUserName(std::string_view name);

int AddUser(TServiceStore& store, const std::string& name, std::istream& passwordIn,
            std::ostream& out, std::ostream& err);
int RemoveUser(TServiceStore& store, const std::string& name, std::ostream& out, std::ostream& err);
int Backup(TServiceStore& store, const std::string& file, std::ostream& out, std::ostream& err);

// One line of in without its line end; false when it is longer than
// maxLength or there is none.
bool ReadSecretLine(std::istream& in, size_t maxLength, std::string& line);

}  // namespace tarnix::service
