/*
 * Implements both change sources. The netlink watcher drains a non-blocking route socket on each
 * Poll and scans every datagram for address, route or link messages. The sleep detector compares
 * how far a boot-time clock and a monotonic clock moved since its last Poll, and resets both
 * baselines on every call.
 */
#include "core/members/NetworkChangeSources.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "transport/log/Log.h"

namespace tarnix {
namespace {

// Whole milliseconds from the given clock; the sub-millisecond part is dropped.
int64_t ClockMs(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool IsChangeType(uint16_t type) {
  switch (type) {
    case RTM_NEWADDR:
    case RTM_DELADDR:
    case RTM_NEWROUTE:
    case RTM_DELROUTE:
    case RTM_NEWLINK:
    case RTM_DELLINK:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool HasNetworkChangeMessage(std::span<const uint8_t> buffer) {
  std::size_t offset = 0;
  // The remaining size is checked before each header copy. A length shorter than a header, or
  // reaching past the buffer, ends the scan, so a malformed datagram yields false instead of a
  // read out of range.
  while (buffer.size() - offset >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    std::memcpy(&header, buffer.data() + offset, sizeof header);
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > buffer.size() - offset) break;
    if (IsChangeType(header.nlmsg_type)) return true;
    const std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
    // Alignment padding can push the step past the end; that also ends the scan.
    if (step > buffer.size() - offset) break;
    offset += step;
  }
  return false;
}

TNetlinkWatcher::TNetlinkWatcher() {
  // Non-blocking, so Poll never waits for the kernel.
  fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd_ < 0) {
    WriteLog(std::string("Network watch unavailable: netlink socket failed: ") +
             std::strerror(errno));
    return;
  }
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups =
      RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    WriteLog(std::string("Network watch unavailable: netlink bind failed: ") +
             std::strerror(errno));
    close(fd_);
    fd_ = -1;
  }
}

TNetlinkWatcher::~TNetlinkWatcher() {
  if (fd_ >= 0) close(fd_);
}

bool TNetlinkWatcher::Poll() {
  if (fd_ < 0) return false;
  bool changed = false;
  std::array<uint8_t, 16384> buffer;
  // Reads until the socket is empty, so a burst of messages counts once per poll.
  for (;;) {
    const ssize_t got = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR) continue;
      // ENOBUFS: the kernel dropped messages for us; something changed.
      if (errno == ENOBUFS) changed = true;
      break;
    }
    if (got == 0) break;
    if (HasNetworkChangeMessage(std::span(buffer.data(), static_cast<std::size_t>(got)))) {
      changed = true;
    }
  }
  return changed;
}

TWakeClocks SystemWakeClocks() {
  return TWakeClocks{[] { return ClockMs(CLOCK_MONOTONIC); },
                     [] { return ClockMs(CLOCK_BOOTTIME); }};
}

TSleepDetector::TSleepDetector(TWakeClocks clocks)
    : clocks_(std::move(clocks)),
      lastAwake_(clocks_.awake()),
      lastWithSleep_(clocks_.withSleep()) {}

bool TSleepDetector::Poll() {
  const int64_t awake = clocks_.awake();
  const int64_t withSleep = clocks_.withSleep();
  // Ordinary elapsed time cancels out. Example: boot-time moved 70000 ms, monotonic 1000 ms, so
  // slept is 69000. That is at least 5000, so it is a wake, and at least 60000, so LinksOutlived.
  const int64_t slept = (withSleep - lastWithSleep_) - (awake - lastAwake_);
  lastAwake_ = awake;
  lastWithSleep_ = withSleep;
  // A short gap leaves lastSleep_ at its earlier value.
  if (slept < kSleepJumpMs) return false;
  lastSleep_ = slept;
  return true;
}

}  // namespace tarnix
