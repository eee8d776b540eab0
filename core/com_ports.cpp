#include "com_ports.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace qv {
namespace {

constexpr std::string_view kBuiltIn = "ttyS";
constexpr std::string_view kUsb = "ttyUSB";
constexpr std::string_view kAcm = "ttyACM";
// Beyond three digits a COM number is out of range anyway, and reading it must not overflow.
constexpr std::size_t kMostComDigits = 3;
// The kernel numbers its ttys far below a million; a longer run of digits is no tty of its.
constexpr std::size_t kMostKernelDigits = 6;

bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits already checked, few enough not to overflow.
int SmallNumber(std::string_view digits) {
    int n = 0;
    for (const char c : digits) {
        n = n * 10 + (c - '0');
    }
    return n;
}

// The kernel's number in a tty's name PREFIXn ("ttyS4" is 4); -1 when the name is not one.
int KernelNumber(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) {
        return -1;
    }
    const std::string_view digits = name.substr(prefix.size());
    return AllDigits(digits) && digits.size() <= kMostKernelDigits ? SmallNumber(digits) : -1;
}

std::string FileNameOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The adapters with a stable name, in the order of their names, each through its name, with
// the tty it points at; `named` gets those ttys. The number goes to the stable name rather than
// to the ttyUSBn it points at today: an adapter pulled and plugged in again may come back as
// another ttyUSBn, and COMn should still reach the same adapter. (Every target but a built-in
// port counts: vendors' drivers name their ttys their own way.)
std::vector<NumberedPort> NamedAdapters(const TtySurvey& survey, std::set<std::string>& named) {
    std::vector<const TtySurvey::StableName*> links;
    for (const TtySurvey::StableName& link : survey.stableNames) {
        links.push_back(&link);
    }
    std::sort(links.begin(), links.end(),
              [](const auto* a, const auto* b) { return a->name < b->name; });
    std::vector<NumberedPort> adapters;
    for (const TtySurvey::StableName* link : links) {
        const std::string tty = FileNameOf(link->target);
        if (!link->targetExists || KernelNumber(tty, kBuiltIn) >= 0 || named.contains(tty)) {
            continue;
        }
        named.insert(tty);
        adapters.push_back({link->link, link->target});
    }
    return adapters;
}

// Without udev there are no stable names: the USB and ACM ttys that no stable name points at,
// ACM before USB, each in the order of the kernel's numbers.
std::vector<NumberedPort> UnnamedAdapters(const TtySurvey& survey,
                                          const std::set<std::string>& named) {
    struct Unnamed {
        int kind;
        int number;
        const std::string* name;
    };
    std::vector<Unnamed> found;
    for (const TtySurvey::Tty& tty : survey.ttys) {
        const int acm = KernelNumber(tty.name, kAcm);
        const int usb = KernelNumber(tty.name, kUsb);
        if ((acm < 0 && usb < 0) || named.contains(tty.name) || !tty.hasNode) {
            continue;
        }
        found.push_back(acm >= 0 ? Unnamed{0, acm, &tty.name} : Unnamed{1, usb, &tty.name});
    }
    std::sort(found.begin(), found.end(), [](const Unnamed& a, const Unnamed& b) {
        return std::tie(a.kind, a.number) < std::tie(b.kind, b.number);
    });
    std::vector<NumberedPort> adapters;
    for (const Unnamed& tty : found) {
        adapters.push_back({survey.devDir + "/" + *tty.name, {}});
    }
    return adapters;
}

} // namespace

ComPorts ComPorts::Numbered(const TtySurvey& survey) {
    ComPorts ports(survey.devDir);
    for (const TtySurvey::Tty& tty : survey.ttys) {
        const int k = KernelNumber(tty.name, kBuiltIn);
        if (k >= 0 && !tty.uart.empty()) {
            ports.map(k + 1, survey.devDir + "/" + tty.name, tty.uart);
        }
    }
    std::set<std::string> named;
    std::vector<NumberedPort> adapters = NamedAdapters(survey, named);
    const std::vector<NumberedPort> unnamed = UnnamedAdapters(survey, named);
    adapters.insert(adapters.end(), unnamed.begin(), unnamed.end());
    // Each takes the lowest number left; what finds none is left out.
    int n = kFirstComPort;
    for (NumberedPort& adapter : adapters) {
        while (n <= kLastComPort && ports.isMapped(n)) {
            ++n;
        }
        if (n > kLastComPort) {
            break;
        }
        ports.map(n, std::move(adapter.device), std::move(adapter.detail));
    }
    return ports;
}

std::string ComPorts::device(int n) const {
    if (n < kFirstComPort || n > kLastComPort) {
        return {};
    }
    if (const auto it = mapped_.find(n); it != mapped_.end()) {
        return it->second.device;
    }
#ifndef _WIN32
    if (!devDir_.empty()) {
        return devDir_ + "/ttyS" + std::to_string(n - 1);
    }
#endif
    return DefaultDevice(n);
}

std::string ComPorts::detail(int n) const {
    const auto it = mapped_.find(n);
    return it == mapped_.end() ? std::string() : it->second.detail;
}

// Two blanks apart, as a path may hold one.
std::string ComPorts::describe(int n) const {
    const std::string path = device(n);
    const std::string about = detail(n);
    return about.empty() ? path : path + "  (" + about + ")";
}

std::string ComPorts::listing() const {
    std::string lines;
    for (const auto& [n, port] : mapped_) {
        lines += ComName(n) + "  " + describe(n) + "\n";
    }
    return lines;
}

void ComPorts::map(int n, std::string device, std::string detail) {
    if (n >= kFirstComPort && n <= kLastComPort) {
        mapped_[n] = NumberedPort{std::move(device), std::move(detail)};
    }
}

std::string ComPorts::DefaultDevice(int n) {
    if (n < kFirstComPort || n > kLastComPort) {
        return {};
    }
#ifdef _WIN32
    return ComName(n);
#else
    return "/dev/ttyS" + std::to_string(n - 1);
#endif
}

std::optional<int> ComNumberOf(std::string_view name) {
    constexpr std::string_view kCom = "COM";
    if (name.size() <= kCom.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < kCom.size(); ++i) {
        const char c = name[i];
        if (c != kCom[i] && c != kCom[i] - 'A' + 'a') {
            return std::nullopt;
        }
    }
    const std::string_view digits = name.substr(kCom.size());
    if (!AllDigits(digits)) {
        return std::nullopt;
    }
    return digits.size() <= kMostComDigits ? SmallNumber(digits) : kLastComPort + 1;
}

std::string ComName(int n) {
    return "COM" + std::to_string(n);
}

} // namespace qv
