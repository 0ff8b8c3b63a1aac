/*
 * Binds the local listening server to the configured port, passes the port actually held on to the
 * member list, and turns each accepted connection into a registered connection thread. The
 * constructor wires the server's callbacks and applies the configured port through SetPort.
 * ReservePort or StartListening then takes the port and records whether it was refused, and
 * StopListening closes it, also from the destructor. GetThread runs on the accept thread.
 */
#include "core/server/Server.h"

#include <string>

#include "core/CoreContext.h"
#include "core/bus/ExceptionText.h"
#include "core/manager/TranserManager.h"
#include "core/members/MemberList.h"
#include "transport/connection/TranserThread.h"
#include "transport/log/Log.h"
#include "transport/server/TranserServer.h"

namespace tarnix {

THCServer::THCServer(THCCoreContext& context, THCMemberList& members, THCTranserManager& manager)
    : context_(context),
      members_(members),
      manager_(manager),
      server_(std::make_unique<TTranserServer>()),
      port_(0) {
  server_->SetOnClientConnected([](TTranserServer&, TTranserSocket&) {});
  server_->SetOnGetTranserThread([this](TTranserServer&, TServerSocketThread& serverThread) {
    return GetThread(serverThread);
  });
  SetPort(context_.config.GetSetting().GetServer().GetPort());
}

void THCServer::SetPort(int port) {
  port_ = port;
  server_->SetLocalPort(std::to_string(port));
  members_.SetLocalServerPort(port);
}

int THCServer::Port() const {
  return port_;
}

int THCServer::ReservePort() {
  const int error = server_->Reserve();
  portRefused_ = error != 0;
  // Only a successful reserve updates the members; with a configured port 0 this passes the port
  // the system chose, not 0.
  if (error == 0) members_.SetLocalServerPort(server_->BoundPort());
  return error;
}

THCServer::~THCServer() {
  StopListening();
}

void THCServer::StartListening() {
  portRefused_ = !server_->Open();
  if (portRefused_) {
    WriteLog("Server not started.");
    return;
  }
  members_.SetLocalServerPort(server_->BoundPort());
  WriteLog("Server started.");
}

void THCServer::StopListening() {
  if (!server_->Active()) {
    server_->Close();  // a port taken but never opened; no peer came in
    return;
  }
  WriteLog("Terminating server...");
  try {
    server_->Close();
  } catch (...) {
    WriteLog("Server Terminating Error.");
  }
}

bool THCServer::Listening() const {
  return server_->Active();
}

int THCServer::ListeningPort() const {
  return server_->BoundPort();
}

std::shared_ptr<TTranserThread> THCServer::GetThread(TServerSocketThread& serverThread) {
  // A null thread leaves the accepted peer without a handler, so nothing is created or registered
  // once finalizing starts.
  if (context_.Finalizing()) return nullptr;
  try {
    std::shared_ptr<TTranserThread> thread = TTranserThread::Create(serverThread);
    manager_.Register(thread);
    return thread;
  } catch (...) {
    // Creation or registration failures refuse this one peer only; the accept thread keeps
    // running.
    const ExceptionText e = DescribeCurrentException();
    WriteLog("Incoming connection refused: " + e.className + " - " + e.message);
    return nullptr;
  }
}

}  // namespace tarnix
