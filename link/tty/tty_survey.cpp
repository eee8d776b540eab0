#include "tty_survey.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#ifdef __linux__
#include <linux/serial.h>
#include <linux/serial_core.h>
#endif

namespace qv::tty {
namespace {

namespace fs = std::filesystem;

// The names of the UART types, as setserial shows them.
std::string UartName(int type) {
#ifdef __linux__
    static constexpr struct {
        int type;
        const char* name;
    } kNames[] = {
        {PORT_8250, "8250"},         {PORT_16450, "16450"},      {PORT_16550, "16550"},
        {PORT_16550A, "16550A"},     {PORT_CIRRUS, "Cirrus"},    {PORT_16650, "16650"},
        {PORT_16650V2, "16650V2"},   {PORT_16750, "16750"},      {PORT_STARTECH, "ST16654"},
        {PORT_16C950, "16C950/954"}, {PORT_16654, "16654"},      {PORT_16850, "16850"},
        {PORT_RSA, "RSA"},           {PORT_NS16550A, "NS16550A"}};
    for (const auto& known : kNames) {
        if (known.type == type) {
            return known.name;
        }
    }
#endif
    return "UART type " + std::to_string(type);
}

// A sysfs attribute is a few bytes; more than this is no type number.
constexpr std::streamsize kTypeFileBound = 64;

// The UART the kernel found for a tty; empty when it found none (type 0, a placeholder port),
// when the tty has no type, or when the type cannot be read as a positive number.
std::string UartOf(const fs::path& ttyDir) {
    std::ifstream file(ttyDir / "type");
    if (!file) {
        return {};
    }
    std::string text(kTypeFileBound, '\0');
    file.read(text.data(), kTypeFileBound);
    text.resize(static_cast<std::size_t>(file.gcount()));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return {};
    }
    const int type = std::stoi(text);
    return type > 0 ? UartName(type) : std::string();
}

bool Exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

} // namespace

std::string DeviceRoot() {
    const char* root = std::getenv(kDeviceRootVariable);
    return root != nullptr && *root != '\0' ? std::string(root) : std::string("/");
}

TtySurvey SurveyTtys(const std::string& root) {
    const fs::path top(root);
    const fs::path dev = top / "dev";
    TtySurvey survey;
    survey.devDir = dev.lexically_normal().string();
    if (survey.devDir.size() > 1 && survey.devDir.back() == '/') {
        survey.devDir.pop_back();
    }
    std::error_code error;
    for (fs::directory_iterator it(top / "sys/class/tty", error), end; !error && it != end;
         it.increment(error)) {
        std::error_code kind;
        if (!it->is_directory(kind)) {
            continue;
        }
        const std::string name = it->path().filename().string();
        survey.ttys.push_back({name, UartOf(it->path()), Exists(dev / name)});
    }
    error.clear();
    for (fs::directory_iterator it(dev / "serial/by-id", error), end; !error && it != end;
         it.increment(error)) {
        std::error_code linkError;
        const fs::path target = fs::read_symlink(it->path(), linkError);
        if (linkError) {
            continue; // not a link: no stable name udev made
        }
        const fs::path absolute =
            (target.is_absolute() ? target : it->path().parent_path() / target).lexically_normal();
        survey.stableNames.push_back({it->path().lexically_normal().string(),
                                      it->path().filename().string(), absolute.string(),
                                      Exists(absolute)});
    }
    return survey;
}

ComPorts MachinePorts(const std::string& root) {
    return ComPorts::Numbered(SurveyTtys(root));
}

} // namespace qv::tty
