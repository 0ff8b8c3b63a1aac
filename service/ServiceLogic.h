#pragma once
// TServiceLogic: what tarnix-service answers, apart from HTTP: the jobs of
// "serv.php" and "node.php", the version file and the small web pages, each a
// function of the request's page, its query values and the caller's address.
// Every value is checked for length before it reaches the store; an unknown
// job or page is answered with a code, never with a fault.
//
// Codes in reply bodies: 200 done; 400 a value missing or too long; 403 wrong
// password; 404 unknown user or session; 405 unknown job; 500 the store failed.
#include <map>
#include <string>

#include "service/ServiceStore.h"

namespace tarnix::service {

struct TRequest {
  std::string page;                           // path below the base, e.g. "serv.php"
  std::map<std::string, std::string> params;  // decoded query values, first of each key
  std::string remoteAddr;
};

struct TResponse {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  std::string code;  // the reply code, for the request log
};

class TServiceLogic {
 public:
  // version: the program version "a.b.c.d" that verup.txt announces.
  TServiceLogic(TServiceStore& store, std::string version);

  TResponse Serve(const TRequest& request);

  // Pages besides the service files. The web pages live at "/app" + base + name
  // ("/app/tarnix/makelink.php" by default) and reach Serve as "app/" + name.
  static constexpr const char* kInfoPage = "app/makelink.php";
  static constexpr const char* kDescriptionPage = "app/description.php";
  static constexpr const char* kStatusImagePage = "linker.php";

 private:
  TResponse Serv(const TRequest& request);
  TResponse Node(const TRequest& request);
  TResponse VersionFile() const;
  TResponse InfoPage(const TRequest& request);
  TResponse DescriptionPage() const;
  TResponse StatusImage(const TRequest& request);

  TResponse Login(const TRequest& request);
  TResponse Logout(const TRequest& request);
  TResponse Get(const TRequest& request);
  TResponse Get2(const TRequest& request);
  TResponse GetSession(const TRequest& request);
  TResponse CreateSession(const TRequest& request);

  TServiceStore& store_;
  const std::string version_;
};

}  // namespace tarnix::service
