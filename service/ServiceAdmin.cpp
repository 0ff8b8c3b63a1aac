/*
 * Carries out the administrator's add, remove and backup actions on the store and reports each one
 * as an exit status with one line of output. AddUser validates the name with IsValidUserName and
 * reads the password through ReadSecretLine before it creates the account. Status 2 marks bad
 * input, 1 a refusal or failure in the store, and 0 success.
 */
#include "service/ServiceAdmin.h"

#include "netservices/connection/ServiceProtocol.h"

namespace tarnix::service {

namespace sp = service_protocol;

bool IsValidUserName(std::string_view name) {
  if (name.empty() || name.size() > sp::kMaxNameLength) return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass, so a UTF-8 name is accepted as it stands.
    if (byte < 0x20 || byte == 0x7F || c == ',') return false;
  }
  return true;
}

bool ReadSecretLine(std::istream& in, size_t maxLength, std::string& line) {
  line.clear();
  char c = 0;
  bool any = false;
  while (in.get(c)) {
    any = true;
    if (c == '\n') break;
    // One byte past the bound is enough to refuse.
    if (line.size() > maxLength) return false;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // any is false only when the stream had nothing left; a bare "\n" returns true with an empty
  // line, which AddUser then refuses.
  return any && line.size() <= maxLength;
}

int AddUser(TServiceStore& store, const std::string& name, std::istream& passwordIn,
            std::ostream& out, std::ostream& err) {
  if (!IsValidUserName(name)) {
    // The name failed validation and may hold control bytes, so it is printed encoded; the later
    // messages print it raw because it has passed.
    err << "tarnix-service: the user name \"" << sp::EncodeQueryValue(name) << "\" is not 1 to "
        << sp::kMaxNameLength << " bytes without control characters and \",\"\n";
    return 2;
  }
  std::string pass;
  if (!ReadSecretLine(passwordIn, sp::kMaxPassLength, pass) || pass.empty()) {
    err << "tarnix-service: no password for " << name << " on standard input (one line, 1 to "
        << sp::kMaxPassLength << " bytes)\n";
    return 2;
  }
  if (!store.Create(name, pass)) {
    err << "tarnix-service: the user " << name << " exists already\n";
    return 1;
  }
  out << "added: " << name << '\n';
  return 0;
}

int RemoveUser(TServiceStore& store, const std::string& name, std::ostream& out,
               std::ostream& err) {
  if (!store.Remove(name)) {
    // RemoveUser never validates the name, so both of its lines print it encoded.
    err << "tarnix-service: there is no user \"" << sp::EncodeQueryValue(name) << "\"\n";
    return 1;
  }
  out << "removed: " << sp::EncodeQueryValue(name) << '\n';
  return 0;
}

int Backup(TServiceStore& store, const std::string& file, std::ostream& out, std::ostream& err) {
  try {
    store.BackupTo(file);
  } catch (const EStoreError& e) {
    err << "tarnix-service: " << e.what() << '\n';
    return 1;
  }
  // The count is read from the live store after the backup has finished.
  const auto [accounts, loggedIn] = store.CountAccounts();
  (void)loggedIn;
  out << "backup: " << file << " (" << accounts << " accounts)\n";
  return 0;
}

}  // namespace tarnix::service
