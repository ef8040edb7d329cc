// Host-name resolution: IP literals, the hosts file (named by CARES_HOSTS
// here, as a user may too) and then DNS, against a small DNS server of the
// test's own on the loopback address.
#include "cli/web/resolve.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/context.hpp"
#include "core/base/files.hpp"
#include "core/base/pipe.hpp"
#include "support/scratch.hpp"

namespace brinwex::web {
namespace {


// "ip:port" of one address, for comparisons.
std::string Text(const Address& a) {
  char ip[INET6_ADDRSTRLEN] = {};
  int port = 0;
  if (a.family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(&a.addr);
    inet_ntop(AF_INET, &sin->sin_addr, ip, sizeof ip);
    port = ntohs(sin->sin_port);
    return std::string(ip) + ":" + std::to_string(port);
  }
  const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&a.addr);
  inet_ntop(AF_INET6, &sin6->sin6_addr, ip, sizeof ip);
  port = ntohs(sin6->sin6_port);
  return "[" + std::string(ip) + "]:" + std::to_string(port);
}

std::set<std::string> Texts(const std::vector<Address>& all) {
  std::set<std::string> out;
  for (const Address& a : all) out.insert(Text(a));
  return out;
}

// CARES_HOSTS names the hosts file for the test's length.
class HostsFile {
 public:
  explicit HostsFile(const std::string& text) {
    dir_ = MakeScratchDir("bwx-resolve");
    (void)base::MkdirAll(dir_, 0700);
    path_ = dir_ + "/hosts";
    EXPECT_FALSE(base::WriteFileAtomic(path_, text));
    const char* old = std::getenv("CARES_HOSTS");
    if (old) old_ = old;
    ::setenv("CARES_HOSTS", path_.c_str(), 1);
  }
  ~HostsFile() {
    if (old_)
      ::setenv("CARES_HOSTS", old_->c_str(), 1);
    else
      ::unsetenv("CARES_HOSTS");
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  HostsFile(const HostsFile&) = delete;
  HostsFile& operator=(const HostsFile&) = delete;

 private:
  std::string dir_, path_;
  std::optional<std::string> old_;
};

// A DNS server on 127.0.0.1 (UDP) that answers A and AAAA questions for the
// names it was given, NXDOMAIN for any other, or nothing at all when told to
// keep silent. It counts the questions it was asked.
class FakeDNS {
 public:
  struct Records {
    std::vector<std::string> a, aaaa;
  };
  explicit FakeDNS(std::map<std::string, Records> names = {}, bool silent = false)
      : names_(std::move(names)), silent_(silent) {
    // macOS has no SOCK_CLOEXEC: the flag is set right after there.
#ifdef SOCK_CLOEXEC
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
#else
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
#endif
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    socklen_t len = sizeof sin;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sin), &len);
    port_ = ntohs(sin.sin_port);
    auto pipe = base::Pipe();
    EXPECT_TRUE(pipe.ok());
    if (pipe) stop_ = std::move(*pipe);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeDNS() {
    (void)!::write(stop_.write.Get(), "x", 1);
    thread_.join();
    ::close(fd_);
  }
  FakeDNS(const FakeDNS&) = delete;
  FakeDNS& operator=(const FakeDNS&) = delete;

  ResolverOptions Options() const {
    ResolverOptions o;
    o.servers = "127.0.0.1:" + std::to_string(port_);
    return o;
  }
  // The names asked about, lower-cased, in the order asked.
  std::vector<std::string> Asked() {
    std::lock_guard<std::mutex> lock(mu_);
    return asked_;
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_.read.Get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      unsigned char buf[1500];
      sockaddr_storage from{};
      socklen_t fromLen = sizeof from;
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
      if (n < 12) continue;
      std::string reply = answer(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n)));
      if (!reply.empty()) ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    }
  }

  std::string answer(const std::string& q) {
    // The question: a name of labels, then its type and class.
    size_t at = 12;
    std::string name;
    while (at < q.size() && q[at] != 0) {
      size_t len = static_cast<unsigned char>(q[at]);
      if (!name.empty()) name += '.';
      name += q.substr(at + 1, len);
      at += len + 1;
    }
    if (at + 5 > q.size()) return "";
    int type = (static_cast<unsigned char>(q[at + 1]) << 8) | static_cast<unsigned char>(q[at + 2]);
    std::string question = q.substr(12, at + 5 - 12);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    {
      std::lock_guard<std::mutex> lock(mu_);
      asked_.push_back(name);
    }
    if (silent_) return "";
    auto it = names_.find(name);
    std::vector<std::string> rdata;
    if (it != names_.end()) {
      for (const std::string& ip : type == 1 ? it->second.a : type == 28 ? it->second.aaaa : rdata) {
        unsigned char bytes[16];
        inet_pton(type == 1 ? AF_INET : AF_INET6, ip.c_str(), bytes);
        rdata.emplace_back(reinterpret_cast<char*>(bytes), type == 1 ? 4 : 16);
      }
    }
    std::string r = q.substr(0, 2);                    // the question's id
    r += static_cast<char>(0x80 | (q[2] & 0x01));      // an answer, recursion desired as asked
    r += static_cast<char>(it == names_.end() ? 0x83   // recursion available, NXDOMAIN
                                              : 0x80);  // recursion available, no error
    r += std::string("\0\1", 2);                       // one question
    r += static_cast<char>(rdata.size() >> 8);
    r += static_cast<char>(rdata.size() & 0xff);
    r += std::string(4, '\0');  // no authority, no additional records
    r += question;
    for (const std::string& d : rdata) {
      r += std::string("\xc0\x0c", 2);  // the question's name
      r += q.substr(at + 1, 4);         // its type and class
      r += std::string("\0\0\0\x3c", 4);  // a minute to live
      r += static_cast<char>(0);
      r += static_cast<char>(d.size());
      r += d;
    }
    return r;
  }

  std::map<std::string, Records> names_;
  bool silent_;
  int fd_ = -1;
  int port_ = 0;
  base::PipeEnds stop_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> asked_;
};

using Names = std::map<std::string, FakeDNS::Records>;

TEST(ResolveHost, IPLiteralsNeedNoLookup) {
  FakeDNS dns;
  auto v4 = Resolve("127.0.0.1", 8443, dns.Options());
  ASSERT_TRUE(v4.ok()) << v4.error().Text();
  EXPECT_EQ(Texts(*v4), (std::set<std::string>{"127.0.0.1:8443"}));
  EXPECT_EQ((*v4)[0].family, AF_INET);
  EXPECT_EQ((*v4)[0].len, sizeof(sockaddr_in));
  auto v6 = Resolve("::1", 443, dns.Options());
  ASSERT_TRUE(v6.ok()) << v6.error().Text();
  EXPECT_EQ(Texts(*v6), (std::set<std::string>{"[::1]:443"}));
  EXPECT_EQ((*v6)[0].family, AF_INET6);
  EXPECT_EQ((*v6)[0].len, sizeof(sockaddr_in6));
  auto zoned = Resolve("fe80::1%1", 443, dns.Options());
  ASSERT_TRUE(zoned.ok()) << zoned.error().Text();
  EXPECT_EQ(reinterpret_cast<const sockaddr_in6*>(&(*zoned)[0].addr)->sin6_scope_id, 1u);
  EXPECT_TRUE(dns.Asked().empty());
}

const std::set<std::string> kLoopback443 = {"[::1]:443", "127.0.0.1:443"};

TEST(ResolveHost, LocalhostIsTheLoopbackAddress) {
  auto got = Resolve("localhost", 443);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(Texts(*got), kLoopback443);
}

TEST(ResolveHost, LocalhostIsTheLoopbackAddressWhateverTheHostsFileSaysAndNeverAskedOfDNS) {
  FakeDNS dns(Names{{"localhost", {{"192.0.2.3"}, {}}}});
  for (const char* text : {"192.0.2.7 only-in-hosts.test\n", "192.0.2.5 localhost\n"}) {
    HostsFile hosts(text);
    for (const char* name : {"localhost", "LocalHost", "localhost."}) {
      auto got = Resolve(name, 443, dns.Options());
      ASSERT_TRUE(got.ok()) << name << ": " << got.error().Text();
      EXPECT_EQ(Texts(*got), kLoopback443) << name << " with hosts " << text;
    }
  }
  EXPECT_TRUE(dns.Asked().empty());
}

TEST(ResolveHost, ANameOnlyInTheHostsFileResolvesToItsAddresses) {
  HostsFile hosts(
      "# a comment\n"
      "192.0.2.7   only-in-hosts.test  alias.test\n"
      "2001:db8::7 only-in-hosts.test\n");
  FakeDNS dns;
  auto got = Resolve("only-in-hosts.test", 443, dns.Options());
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(Texts(*got), (std::set<std::string>{"192.0.2.7:443", "[2001:db8::7]:443"}));
  auto alias = Resolve("ALIAS.test", 80, dns.Options());
  ASSERT_TRUE(alias.ok()) << alias.error().Text();
  EXPECT_EQ(Texts(*alias), (std::set<std::string>{"192.0.2.7:80"}));
  // Found in the file, so DNS was never asked.
  EXPECT_TRUE(dns.Asked().empty());
}

TEST(ResolveHost, ANameNotInTheHostsFileIsAskedOfDNS) {
  HostsFile hosts("192.0.2.7 only-in-hosts.test\n");
  FakeDNS dns(Names{{"dns-only.test", {{"192.0.2.9"}, {"2001:db8::9"}}}});
  auto got = Resolve("dns-only.test", 443, dns.Options());
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(Texts(*got), (std::set<std::string>{"192.0.2.9:443", "[2001:db8::9]:443"}));
  auto asked = dns.Asked();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "dns-only.test"), asked.end());
}

TEST(ResolveHost, TheHostsFileComesBeforeDNS) {
  HostsFile hosts("192.0.2.2 both.test\n");
  FakeDNS dns(Names{{"both.test", {{"192.0.2.1"}, {}}}});
  auto got = Resolve("both.test", 443, dns.Options());
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(Texts(*got), (std::set<std::string>{"192.0.2.2:443"}));
}

TEST(ResolveHost, ANameThatDoesNotResolveIsALookupErrorNamingTheHost) {
  HostsFile hosts("192.0.2.7 only-in-hosts.test\n");
  FakeDNS dns;
  auto got = Resolve("nowhere.test", 443, dns.Options());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "lookup nowhere.test: Name or service not known");
  EXPECT_FALSE(dns.Asked().empty());
}

TEST(ResolveHost, ANameWithNoAddressIsALookupError) {
  HostsFile hosts("");
  FakeDNS dns(Names{{"empty.test", {}}});
  auto got = Resolve("empty.test", 443, dns.Options());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "lookup empty.test: No address associated with hostname");
}

TEST(ResolveHost, ADNSServerThatNeverAnswersIsATemporaryFailure) {
  HostsFile hosts("");
  FakeDNS dns(Names{}, /*silent=*/true);
  ResolverOptions o = dns.Options();
  o.timeoutMs = 200;
  o.tries = 1;
  auto got = Resolve("silent.test", 443, o);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "lookup silent.test: Temporary failure in name resolution");
}

TEST(ResolveHost, ALookupStillWaitingAtItsDeadlineEndsThere) {
  HostsFile hosts("");
  FakeDNS dns(Names{}, /*silent=*/true);
  // The resolver's own timeouts would go on for many seconds.
  auto got = Resolve(base::Context::Background(), "silent.test", 443,
                     base::Clock::now() + std::chrono::milliseconds(200), dns.Options());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "lookup silent.test: i/o timeout");
}

TEST(ResolveHost, ALookupEndsWithItsContext) {
  HostsFile hosts("");
  FakeDNS dns(Names{}, /*silent=*/true);
  auto ctx = base::Context::WithCancel(base::Context::Background());
  std::thread canceller([&] {
    // Once the question has reached the server, the lookup is waiting.
    while (dns.Asked().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ctx.Cancel();
  });
  auto got = Resolve(ctx, "silent.test", 443, base::Clock::time_point::max(), dns.Options());
  canceller.join();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "lookup silent.test: context canceled");
  EXPECT_TRUE(errors::Is(got.error(), base::ErrCanceled));
}

}  // namespace
}  // namespace brinwex::web
