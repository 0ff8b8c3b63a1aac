#pragma once
// Where the program meets the outside world or a person, beyond the UI ports
// (UiPorts.h): the connection service and the router (netservices/), the
// messenger (messenger/), the language file (plugin/). The host (Host.h)
// takes the objects behind these interfaces through THostWorld; the program
// plugs in the real clients there and tests their fakes. The one HTTP GET of
// the system is IHttpFetch (netservices/http/HttpFetch.h).
#include "messenger/MessengerAddinPort.h"
#include "netservices/NetServicePorts.h"
#include "plugin/api/Language.h"
