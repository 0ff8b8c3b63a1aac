/*
 * Builds three network namespaces for one test (public, router and home), joins them with veth
 * pairs, and removes them afterwards. The constructor derives a subnet number and a name prefix
 * from the process id and a per-process counter, writes the router's nftables rules, then runs ip
 * commands through Run. Run stops at the first failure and stores it in error_, which Ok()
 * reports. StartMiniupnpd writes a config that lets only the home address map ports. RunIn moves a
 * short-lived thread into a namespace, so the calling thread keeps its own.
 */
#include "tests/support/RoutedHome.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace tarnix::test {
namespace {

// Shared by all objects in this process, so each one gets its own serial.
std::atomic<int> gCounter{0};

bool Executable(const char* path) {
  return ::access(path, X_OK) == 0;
}

std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  ::pclose(pipe);
  return out;
}

}  // namespace

std::string TRoutedHome::Unavailable(bool needMiniupnpd) {
  if (::geteuid() != 0) return "needs root to make network namespaces";
  if (!Executable("/usr/sbin/ip") && !Executable("/sbin/ip")) return "needs ip (iproute2)";
  if (!Executable("/usr/sbin/nft")) return "needs nft (nftables)";
  if (needMiniupnpd && !Executable("/usr/sbin/miniupnpd")) {
    return "needs /usr/sbin/miniupnpd (miniupnpd-nftables)";
  }
  return {};
}

TRoutedHome::TRoutedHome(const TRoutedHome* sharedPublic) {
  const int serial = gCounter++;
  // Gives a number from 20 to 219, used in both 11.29.N and 192.168.N. With pid 4321 and serial 1:
  // (4321 + 37) % 200 + 20 = 178.
  subnet_ = (static_cast<int>(::getpid()) + serial * 37) % 200 + 20;
  // pid 4321 and serial 1 give "t4321x1". Link names such as "t4321x1w0" stay within Linux's
  // 15-character limit for interface names.
  prefix_ = "t" + std::to_string(::getpid() % 100000) + "x" + std::to_string(serial % 100);
  ownsPublic_ = sharedPublic == nullptr;
  // A second home reuses the other home's public namespace instead of creating one.
  publicNamespace_ = ownsPublic_ ? prefix_ + "-pub" : sharedPublic->Namespace(TPlace::kPublic);
  const std::string p = prefix_;
  const std::string n = std::to_string(subnet_);
  const std::string rules = (folder_ / "router.nft").string();
  // Forwarding drops by default. It accepts replies and traffic from the home side (l0) to the
  // outside (w0), and sends the rest to the empty miniupnpd chain, where miniupnpd adds its
  // mappings. The nat table masquerades traffic leaving w0; its empty chains are the jump targets
  // miniupnpd fills.
  WriteFile(rules,
            "table inet filter {\n"
            "  chain forward {\n"
            "    type filter hook forward priority 0; policy drop;\n"
            "    ct state established,related accept\n"
            "    iifname \"" +
                p + "l0\" oifname \"" + p +
                "w0\" accept\n"
                "    jump miniupnpd\n"
                "  }\n"
                "  chain miniupnpd {\n  }\n"
                "}\n"
                "table inet nat {\n"
                "  chain prerouting {\n"
                "    type nat hook prerouting priority -100; policy accept;\n"
                "    jump prerouting_miniupnpd\n"
                "  }\n"
                "  chain postrouting {\n"
                "    type nat hook postrouting priority 100; policy accept;\n"
                "    oifname \"" +
                p +
                "w0\" masquerade\n"
                "    jump postrouting_miniupnpd\n"
                "  }\n"
                "  chain prerouting_miniupnpd {\n  }\n"
                "  chain postrouting_miniupnpd {\n  }\n"
                "}\n");
  const std::string pub = Namespace(TPlace::kPublic);
  const std::string rtr = Namespace(TPlace::kRouter);
  const std::string home = Namespace(TPlace::kHome);
  if (ownsPublic_) {
    // Only the owner creates the public namespace and brings up its loopback.
    if (!Run("ip netns add " + pub) || !Run("ip -n " + pub + " link set lo up")) return;
  }
  // The order matters: namespaces before the veth ends placed in them, addresses and links up
  // before the default routes through them, and forwarding plus rules last.
  const std::string commands[] = {
      "ip netns add " + rtr,
      "ip netns add " + home,
      "ip link add " + p + "w0 netns " + rtr + " type veth peer name " + p + "w1 netns " + pub,
      "ip link add " + p + "l0 netns " + rtr + " type veth peer name " + p + "l1 netns " + home,
      "ip -n " + rtr + " addr add 11.29." + n + ".5/24 dev " + p + "w0",
      "ip -n " + pub + " addr add 11.29." + n + ".1/24 dev " + p + "w1",
      "ip -n " + rtr + " addr add 192.168." + n + ".1/24 dev " + p + "l0",
      "ip -n " + home + " addr add 192.168." + n + ".2/24 dev " + p + "l1",
      "ip -n " + rtr + " link set lo up",
      "ip -n " + home + " link set lo up",
      "ip -n " + rtr + " link set " + p + "w0 up",
      "ip -n " + pub + " link set " + p + "w1 up",
      "ip -n " + rtr + " link set " + p + "l0 up",
      "ip -n " + home + " link set " + p + "l1 up",
      "ip -n " + home + " route add default via 192.168." + n + ".1",
      "ip -n " + rtr + " route add default via 11.29." + n + ".1",
      "ip netns exec " + rtr + " sysctl -q -w net.ipv4.ip_forward=1",
      "ip netns exec " + rtr + " nft -f " + rules,
  };
  for (const std::string& command : commands) {
    // Stops at the first failure; whatever was made already is removed by the destructor.
    if (!Run(command)) return;
  }
}

TRoutedHome::~TRoutedHome() {
  // Ends miniupnpd before its namespace goes; this does nothing if it never started.
  miniupnpd_.Kill();
  // Deleting a namespace takes its links with it.
  for (const TPlace place : {TPlace::kHome, TPlace::kRouter, TPlace::kPublic}) {
    // A shared public namespace is left to the home that owns it.
    if (place == TPlace::kPublic && !ownsPublic_) continue;
    // Errors are hidden, because after a failed setup some namespaces may not exist.
    const std::string command = "ip netns del " + Namespace(place) + " 2>/dev/null";
    (void)std::system(command.c_str());
  }
}

bool TRoutedHome::Run(const std::string& command) {
  // Output of every step is appended to setup.log; on failure, error_ holds the whole log.
  const std::string logged = command + " >>" + (folder_ / "setup.log").string() + " 2>&1";
  if (std::system(logged.c_str()) != 0) {
    error_ = "failed: " + command + "\n" + ReadFile(folder_ / "setup.log");
    return false;
  }
  return true;
}

std::string TRoutedHome::Namespace(TPlace place) const {
  switch (place) {
    case TPlace::kPublic:
      return publicNamespace_;
    case TPlace::kRouter:
      return prefix_ + "-rtr";
    default:
      return prefix_ + "-home";
  }
}

std::string TRoutedHome::PublicAddress() const {
  return "11.29." + std::to_string(subnet_) + ".1";
}
std::string TRoutedHome::RouterOutside() const {
  return "11.29." + std::to_string(subnet_) + ".5";
}
std::string TRoutedHome::RouterInside() const {
  return "192.168." + std::to_string(subnet_) + ".1";
}
std::string TRoutedHome::HomeAddress() const {
  return "192.168." + std::to_string(subnet_) + ".2";
}

bool TRoutedHome::Sysctl(TPlace place, const std::string& assignment) {
  return Run("ip netns exec " + Namespace(place) + " sysctl -q -w " + assignment);
}

std::string TRoutedHome::RouterRules() const {
  // stderr is merged in, so an nft error shows up in the text.
  return Capture("ip netns exec " + Namespace(TPlace::kRouter) + " nft list ruleset 2>&1");
}

bool TRoutedHome::StartMiniupnpd() {
  if (!Ok()) return false;
  const std::string config = (folder_ / "miniupnpd.conf").string();
  // miniupnpd watches w0 as outside and serves l0. Secure mode and the allow line let only the
  // home address map ports 1024 to 65535; every other request is denied.
  WriteFile(config, "ext_ifname=" + prefix_ + "w0\nlistening_ip=" + prefix_ +
                        "l0\nenable_upnp=no\nenable_natpmp=yes\nsecure_mode=yes\n"
                        "upnp_nat_table_name=nat\nlease_file=" +
                        (folder_ / "leases").string() + "\nallow 1024-65535 " + HomeAddress() +
                        "/32 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n");
  // Started through ip netns exec so that it runs in the router's namespace. Its output goes to
  // miniupnpd.log, which the wait below reads.
  const bool spawned =
      miniupnpd_.Spawn("/usr/sbin/ip",
                       {"netns", "exec", Namespace(TPlace::kRouter), "/usr/sbin/miniupnpd", "-d",
                        "-f", config, "-P", (folder_ / "miniupnpd.pid").string()},
                       folder_ / "miniupnpd.log");
  if (!spawned) {
    error_ = "miniupnpd did not start";
    return false;
  }
  if (!WaitFor([&] {
        return MiniupnpdLog().find("Listening for NAT-PMP/PCP traffic") != std::string::npos;
      })) {
    error_ = "miniupnpd did not listen:\n" + MiniupnpdLog();
    return false;
  }
  return true;
}

std::string TRoutedHome::MiniupnpdLog() const {
  return ReadFile(folder_ / "miniupnpd.log");
}

void TRoutedHome::RunIn(TPlace place, const std::function<void()>& work) const {
  // ip netns add keeps each namespace's handle at /run/netns/<name>.
  const std::string path = "/run/netns/" + Namespace(place);
  std::string failure;
  // setns changes only the calling thread's network namespace, so a new thread enters it and the
  // test's thread is left as it was.
  std::thread thread([&] {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
      failure = "cannot enter " + path;
      if (fd >= 0) ::close(fd);
      return;
    }
    ::close(fd);
    work();
  });
  thread.join();
  // A failure to enter is thrown on the caller's thread, after the join.
  if (!failure.empty()) throw std::runtime_error(failure);
}

}  // namespace tarnix::test
