#include "port_discovery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#ifdef __linux__
#include <linux/serial.h>
#include <linux/serial_core.h>
#endif

namespace qv {
namespace {

constexpr QLatin1StringView kBuiltIn("ttyS");
constexpr QLatin1StringView kUsb("ttyUSB");
constexpr QLatin1StringView kAcm("ttyACM");

// The kernel's number in a tty's name PREFIXn ("ttyS4" is 4); -1 when the name is not one.
int KernelNumber(const QString& name, QLatin1StringView prefix) {
    if (!name.startsWith(prefix) || name.size() == prefix.size()) {
        return -1;
    }
    const QStringView digits = QStringView(name).mid(prefix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); })) {
        return -1;
    }
    bool ok = false;
    const int n = digits.toInt(&ok);
    return ok ? n : -1;
}

// The names of the UART types, as setserial shows them.
QString UartName(int type) {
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
            return QString::fromLatin1(known.name);
        }
    }
#endif
    return QStringLiteral("UART type %1").arg(type);
}

// The type of UART the kernel found for a built-in port; 0 (it found none, the port is a
// placeholder) also when the type cannot be read.
int UartType(const QString& ttyDir) {
    QFile file(ttyDir + QStringLiteral("/type"));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    bool ok = false;
    const int type = file.readAll().trimmed().toInt(&ok);
    return ok && type > 0 ? type : 0;
}

struct Adapter {
    QString device;
    QString detail;
};

// Each built-in port ttySk that really exists, as COM(k+1), with its UART's name.
void NumberBuiltInPorts(const QDir& ttys, const QStringList& names, const QDir& dev,
                        PortMap& ports) {
    for (const QString& name : names) {
        const int k = KernelNumber(name, kBuiltIn);
        if (k < 0 || k + 1 > PortMap::kLast) {
            continue;
        }
        if (const int type = UartType(ttys.filePath(name)); type != 0) {
            ports.map(k + 1, dev.filePath(name), UartName(type));
        }
    }
}

// The adapters with a stable name, in the order of their names, each through its name, with
// the tty it points at; `named` gets those ttys. The COM number maps to the stable name rather
// than to the ttyUSBn it points at today: an adapter pulled and plugged in again may come back
// as another ttyUSBn, and COMn should still reach the same adapter. (Every target but a
// built-in port counts: vendors' drivers name their ttys their own way.)
std::vector<Adapter> NamedAdapters(const QDir& dev, QSet<QString>& named) {
    QFileInfoList links =
        QDir(dev.filePath(QStringLiteral("serial/by-id")))
            .entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    std::sort(links.begin(), links.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.fileName() < b.fileName(); });
    std::vector<Adapter> adapters;
    for (const QFileInfo& link : links) {
        const QFileInfo target(link.symLinkTarget());
        if (!link.isSymLink() || !target.exists() ||
            KernelNumber(target.fileName(), kBuiltIn) >= 0 || named.contains(target.fileName())) {
            continue;
        }
        named.insert(target.fileName());
        adapters.push_back({link.filePath(), target.filePath()});
    }
    return adapters;
}

// Without udev there are no stable names: the USB and ACM ttys the kernel has that no stable
// name points at, ACM before USB, each in the order of the kernel's numbers.
std::vector<Adapter> UnnamedAdapters(const QStringList& names, const QDir& dev,
                                     const QSet<QString>& named) {
    struct Unnamed {
        int kind;
        int number;
        QString name;
    };
    std::vector<Unnamed> found;
    for (const QString& name : names) {
        const int acm = KernelNumber(name, kAcm);
        const int usb = KernelNumber(name, kUsb);
        if ((acm < 0 && usb < 0) || named.contains(name) ||
            !QFileInfo::exists(dev.filePath(name))) {
            continue;
        }
        found.push_back(acm >= 0 ? Unnamed{0, acm, name} : Unnamed{1, usb, name});
    }
    std::sort(found.begin(), found.end(), [](const Unnamed& a, const Unnamed& b) {
        return std::tie(a.kind, a.number) < std::tie(b.kind, b.number);
    });
    std::vector<Adapter> adapters;
    for (const Unnamed& tty : found) {
        adapters.push_back({dev.filePath(tty.name), {}});
    }
    return adapters;
}

} // namespace

PortDiscovery::PortDiscovery(QString root) : root_(std::move(root)) {}

PortMap PortDiscovery::numbering() const {
    const QDir root(root_);
    const QDir dev(root.filePath(QStringLiteral("dev")));
    const QDir ttys(root.filePath(QStringLiteral("sys/class/tty")));
    const QStringList names = ttys.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    PortMap ports(dev.path());
    NumberBuiltInPorts(ttys, names, dev, ports);

    QSet<QString> named;
    std::vector<Adapter> adapters = NamedAdapters(dev, named);
    const std::vector<Adapter> unnamed = UnnamedAdapters(names, dev, named);
    adapters.insert(adapters.end(), unnamed.begin(), unnamed.end());
    // Each takes the lowest number left; what finds none is left out.
    int n = PortMap::kFirst;
    for (const Adapter& adapter : adapters) {
        while (n <= PortMap::kLast && ports.isMapped(n)) {
            ++n;
        }
        if (n > PortMap::kLast) {
            break;
        }
        ports.map(n, adapter.device, adapter.detail);
    }
    return ports;
}

PortMap PortDiscovery::inForce(const PortMap& given) const {
    return given.empty() ? numbering() : given;
}

} // namespace qv
