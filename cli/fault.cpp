#include "fault.h"

#include "hex_text.h"

#include <array>

namespace qv::cli {
namespace {

struct KindNames {
    std::string_view name;
    std::string_view key;
};

constexpr std::array<KindNames, kFaultKinds> kKindNames{{
    {"timeout", "timeout"},
    {"short reply", "short_reply"},
    {"bad CRC", "bad_crc"},
    {"wrong address", "wrong_address"},
    {"wrong function", "wrong_function"},
    {"exception", "exception"},
    {"bad reply", "bad_reply"},
}};

// The exception codes of the MODBUS application protocol.
constexpr std::array<std::string_view, 12> kExceptionNames{
    "",
    "illegal function",
    "illegal data address",
    "illegal data value",
    "slave device failure",
    "acknowledge",
    "slave device busy",
    "negative acknowledge",
    "memory parity error",
    "",
    "gateway path unavailable",
    "gateway target device failed to respond",
};

} // namespace

std::string_view FaultName(FaultKind kind) {
    return kKindNames.at(static_cast<std::size_t>(kind)).name;
}

std::string_view FaultKey(FaultKind kind) {
    return kKindNames.at(static_cast<std::size_t>(kind)).key;
}

std::string_view ExceptionName(std::uint8_t code) {
    if (code < kExceptionNames.size() && !kExceptionNames[code].empty()) {
        return kExceptionNames[code];
    }
    return "unknown exception";
}

std::string Describe(const Fault& fault) {
    std::string text(FaultName(fault.kind));
    if (!fault.detail.empty()) {
        text += ": ";
        text += fault.detail;
    }
    if (!fault.bytes.empty()) {
        text += " (received:";
        text += ReplyDump(fault.bytes);
        text += ')';
    }
    return text;
}

} // namespace qv::cli
