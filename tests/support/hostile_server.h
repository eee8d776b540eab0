#pragma once

#include "temp_dir.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

// A kit for the tests of programs facing a server that misbehaves on purpose: a server program
// run as a child (so that what it holds never counts against the process under test) that plays
// one attack per connection, names whose resolution the test controls without touching the
// system's own resolver set-up, and a child runner that samples the memory of the program under
// test while it runs and times its end.
namespace qv::test {

// What the server does with a connection. The Telnet attacks first agree to the
// COM-PORT-OPTION and acknowledge every setting as asked, so that the client's open succeeds,
// and only then attack.
enum class Attack {
    Sensor,       // a sensor behind a raw TCP server: answers each read of holding registers
    Stream,       // raw TCP: bytes without end, as a chargen service sends them
    Burst,        // raw TCP: 100 MB at once, then silence with the connection kept open
    Silent,       // accepts and never sends a byte, not even Telnet's negotiation
    TelnetStream, // line data without end
    TelnetBurst,  // 100 MB of line data at once, then silence
    NotifyStorm,  // NOTIFY-LINESTATE and NOTIFY-MODEMSTATE subnegotiations without end
    DoubledFf,    // the data byte 0xFF (IAC IAC on the wire) without end
    OversizedSub, // to each request a COM-PORT-OPTION subnegotiation of over 16 KB holding a
                  // valid reply to that request, as a line's data would carry it
};

// The attack's name as the server program takes it ("stream", "notify-storm", ...).
std::string AttackName(Attack attack);
// Whether the attack speaks Telnet (a client reaches it at rfc2217://).
bool SpeaksTelnet(Attack attack);

// What the server reports on its standard output as it happens.
enum class ServerEvent {
    Accepted,  // a connection was accepted
    Request,   // a connection's first line data (a request) came, after any negotiation
    BurstSent, // a burst was handed whole to the connection
    NameQuery, // the name server that never answers got a query
    Flooded,   // 1 MB of the attack went out after a client's first request: it is reading it
};

struct HostileSetup {
    // The n-th connection meets attacks[n], the last one every connection after.
    std::vector<Attack> attacks{Attack::Stream};
    // Where the server listens; port 0 (the port chosen is read back).
    std::string address = "127.0.0.1";
    // Loopback addresses that listen on the server's port with a full backlog (listen(fd, 0)
    // and one connection that is never accepted): a client's SYN to them is dropped, as a host
    // that has gone away or a firewall that drops makes it.
    std::vector<std::string> blackholes;
    // A loopback address whose UDP port 53 takes queries and never answers; empty for none.
    std::string silentNameServer;
};

// The server program (qv-hostile-server) as a child process. It is killed at destruction.
class HostileServer {
public:
    explicit HostileServer(HostileSetup setup);
    explicit HostileServer(Attack attack);
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    // False, with why() saying so, when the server did not come up.
    bool ok() const { return port_ != 0; }
    const std::string& why() const { return why_; }
    std::uint16_t port() const { return port_; }
    // The URL a client reaches the first attack at: tcp:// or rfc2217://, by the attack.
    std::string url() const;
    // The same on another host name (one of HostileNames's).
    std::string url(const std::string& host) const;

    // Waits until the server has reported `event` `count` times in all, at most `bound`.
    bool await(ServerEvent event, std::chrono::milliseconds bound, std::size_t count = 1);
    std::size_t count(ServerEvent event);

    // Ends the server now (any thread may call it): a client stuck on its attack then meets the
    // end of the connection. For a test's watchdog.
    void stop();

private:
    void readReports();

    HostileSetup setup_;
    pid_t pid_ = -1;
    int reportFd_ = -1;
    std::uint16_t port_ = 0;
    std::string why_;
    std::mutex mutex_;
    std::condition_variable reported_;
    std::size_t counts_[5] = {};
    std::thread reader_;
};

// Names for the programs under test, resolved through a private hosts file and resolv.conf
// (and nsswitch.conf: "hosts: files dns") that are bind-mounted over the system's in a mount
// namespace of the child's own: the system's files are never touched. Every address is a
// loopback address.
class HostileNames {
public:
    // A name whose first four addresses (127.0.0.2 to 127.0.0.5) are blackholes and whose last
    // (127.0.0.6) is the server.
    static constexpr const char* kBlackholed = "blackholed.hostile.test";
    static constexpr const char* kBlackholedServer = "127.0.0.6";
    static std::vector<std::string> BlackholeAddresses();
    // A name that is in no hosts file: its query goes to the name server at
    // silentNameServer(), which a HostileServer's set-up must provide and which never answers.
    static constexpr const char* kUnanswered = "unanswered.hostile.test";

    HostileNames();
    HostileNames(const HostileNames&) = delete;
    HostileNames& operator=(const HostileNames&) = delete;

    // False, with why() saying so, when this process cannot give a child a mount namespace
    // (not root, no namespaces, no unshare): the tests of names skip then.
    bool usable() const { return usable_; }
    const std::string& why() const { return why_; }
    // The loopback address of the name server in this set-up's resolv.conf: one of this
    // process's own (127.53.X.Y), so that tests run side by side do not share port 53.
    const std::string& silentNameServer() const { return nameServer_; }

    // The command line that runs `argv` in a mount namespace of its own with the private files.
    std::vector<std::string> wrap(const std::vector<std::string>& argv) const;
    // The addresses `name` resolves to inside such a namespace, in the order getaddrinfo gives
    // them for a stream socket (getent ahosts).
    std::vector<std::string> resolve(const std::string& name) const;

private:
    TempDir dir_;
    std::string nameServer_;
    bool usable_ = false;
    std::string why_;
};

// How a watched child ended.
struct WatchedEnd {
    bool ended = false;  // false: still running at the bound, and killed
    bool exited = false; // ended by exit(), not by a signal
    int status = -1;     // the exit status when exited
    int signal = 0;      // the signal that ended it, when it did not exit
    // From the start, and from the last signal() (zero when none was sent), to its end.
    std::chrono::milliseconds sinceStart{0};
    std::chrono::milliseconds sinceSignal{0};
    // The first kKeptOutput bytes of standard output and error, and how many came in all.
    std::string out;
    std::string err;
    std::size_t outBytes = 0;
    std::size_t errBytes = 0;
    // The largest VmData sampled while it ran; for a program built with a sanitizer (see
    // MemoryKbOf) the largest RssAnon.
    long peakMemoryKb = 0;
};

// A child process (a program under test) with its output captured, its memory sampled every few
// milliseconds while it runs, and its end timed. Killed at destruction if still running.
class WatchedChild {
public:
    static constexpr std::size_t kKeptOutput = 64 * 1024;

    explicit WatchedChild(const std::vector<std::string>& argv);
    ~WatchedChild();
    WatchedChild(const WatchedChild&) = delete;
    WatchedChild& operator=(const WatchedChild&) = delete;

    pid_t pid() const { return pid_; }
    // Waits until standard output holds `lines` complete lines; false at the bound or its end.
    bool waitForLines(std::size_t lines, std::chrono::milliseconds bound);
    void signal(int sig);
    // Waits for the end at most `bound`; a child still running then is killed (ended false).
    WatchedEnd finish(std::chrono::milliseconds bound);
    // The output so far (the kept part).
    std::string out();
    std::string err();

private:
    void watch();

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    int pidFd_ = -1;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point signalled_{};
    std::mutex mutex_;
    std::condition_variable changed_;
    WatchedEnd end_;
    bool stop_ = false;
    bool drained_ = false; // ended, and both pipes read to their end
    long peakData_ = 0;
    long peakResident_ = 0;
    bool sanitized_ = false;
    std::thread watcher_;
};

// The memory a process holds, in kB: VmData from /proc/PID/status; for a program built with a
// sanitizer, which reserves terabytes of address space for its shadow at the start (all of it
// in VmData), its anonymous resident memory (RssAnon) instead: its code's pages read from its
// file are not memory it holds. 0 when the process is gone.
long MemoryKbOf(pid_t pid);

// The memory this process's own code holds, in kB, for a test that runs the program under test
// in its own process (the window): built with the address sanitizer, the live heap (what the
// sanitizer's shadow and its quarantine of freed memory hold is the sanitizer's); otherwise
// VmData.
long OwnMemoryKb();

// The figure the tests hold every program to: 100 MB.
inline constexpr long kMemoryBoundKb = 100 * 1024;

} // namespace qv::test
