/*
 * Adds the backup and restore commands to the command line and carries them out against one
 * sensor. While the program is set up, each command's options are bound to storage shared with its
 * callback; the callback later copies them into BackupOptions, and restore also checks and loads
 * its file there, before RunCommand is called. A BackupCommands object then opens the port, builds
 * the exchange on it and sends its requests through send(), so port_ must be filled before
 * exchange_, and both before the first request. Backup gathers everything in memory before it
 * writes the file, while restore works one parameter at a time and keeps a list of outcomes, from
 * which the closing summary and the exit status are drawn.
 */
#include "backup_commands.h"

#include "backup_file.h"
#include "command_run.h"
#include "exit_status.h"
#include "number_input.h"
#include "open_port.h"
#include "parameter_effect.h"
#include "port_error.h"
#include "program.h"
#include "register_reading.h"
#include "register_table.h"
#include "regular_file.h"
#include "reply_check.h"
#include "requests.h"
#include "stop_requested.h"
#include "usage_error.h"
#include "whole_file.h"

#include <algorithm>
#include <memory>

namespace qv::cli {
namespace {

// Joins the indices with commas: {1, 2, 5} gives "1, 2, 5", and an empty list gives an empty
// string. std::to_string widens the byte to an int, so it prints as digits and not as a character.
std::string IndexList(const std::vector<std::uint8_t>& indices) {
    std::string text;
    for (const std::uint8_t i : indices) {
        text += (text.empty() ? "" : ", ") + std::to_string(i);
    }
    return text;
}

// Meant for an exchange whose ok is set: the callers test that first, because the value is taken
// straight from the reply.
int ReadBack(const ExchangeResult& back) {
    return FirstRegister(back.reply);
}

// What the messages call the register that holds the sensor's rate.
std::string BaudCodeName() {
    return std::string(ParameterName(kBaudCodeRegister));
}

// Filled by the option parser after AddRestoreCommand has returned, which is why it is held by a
// shared pointer that the callback keeps alive.
struct RestoreTexts {
    std::string file;
    bool withBaud = false;
};

// restore FILE: the whole file is checked before the port is opened, so that a file that is
// damaged or for another device writes nothing. Only a regular file is read: a FIFO without a
// writer would hold the command before it said anything, a device would never end.
void ReadBackupFile(BackupOptions& o) {
    // A backup is a few hundred bytes; anything much larger is not one.
    constexpr std::size_t kMaxBackupSize = 64 * 1024;
    // The size limit goes into the read itself, so an oversized file comes back marked tooLarge
    // and its content is not handed to LoadBackup.
    files::FileRead file = files::ReadRegular(o.backupPath, kMaxBackupSize);
    if (file.opened.outcome != files::Opened::Outcome::Open) {
        throw UsageError(file.opened.outcome == files::Opened::Outcome::NotRegular
                             ? files::Describe(o.backupPath, file.opened) + ": nothing written"
                             : "cannot read " + files::Describe(o.backupPath, file.opened));
    }
    const std::string& content = file.content;
    // An oversized file is given the same shape as a failed load, with no writes, no texts and a
    // problem, so that one check below refuses both.
    BackupLoad load = file.tooLarge ? BackupLoad{{}, {}, "it is too large for a backup"}
                                    : LoadBackup(content, o.addressText);
    if (!load.ok()) {
        throw UsageError(o.backupPath + " is refused, nothing written: " + load.problem);
    }
    // The two lists run in parallel: restore() takes the write and its text by the same position,
    // so neither may be sorted or filtered without the other.
    o.restoreWrites = std::move(load.writes);
    o.restoreTexts = std::move(load.texts);
}

// Checks the target before BackupCommands exists, and so before the port is opened. An unusable
// target ends with kOutputFailed, the status that a failed write after the reading gives too.
int RunBackup(const BackupOptions& options, const Reporter& reporter, const StopSignal& stop) {
    // A backup that could not be written would have read the sensor for nothing, and a device
    // node or a FIFO given as the file must be refused before anything is done.
    const files::Written target = files::CheckWholeFileTarget(options.backupPath);
    if (!target.ok) {
        reporter.errorOffLine("cannot write the backup: " + target.problem);
        return exit_status::kOutputFailed;
    }
    return BackupCommands(options, reporter, stop).backup();
}

} // namespace

// The parser stores the path through a reference when the command line is read, after this
// function has returned. The callback's copy of the shared pointer keeps that string alive until
// then.
void AddBackupCommand(Program& program) {
    auto out = std::make_shared<std::string>();
    CLI::App* backup = AddCommand(
        program, "backup",
        "Read the device information and calibration parameters 1 to 5 of the sensor at "
        "--address (one read of holding registers 1 to 5, where the sensor shows what was "
        "written to 0x0A01 to 0x0A05) and write them to FILE, replacing it, only once "
        "everything was read.");
    backup->footer(
        "The file is written whole or not at all: to a temporary file of its own beside it, "
        "synced, then renamed over it; an existing file keeps its permissions. Parameter 0 is "
        "not in it: holding register 0 reads the wind speed, so what was written to 0x0A00 "
        "cannot be read. The file is JSON: {\"kind\": \"qv2716e-backup\", \"version\": 1, "
        "\"address\", \"info\", \"parameters\": [{\"index\", \"name\", \"raw\" (the register "
        "value), \"text\" (the VALUE write-param takes to write it: the scaling coefficient as "
        "raw / 10000, the others raw)}]}.");
    backup
        ->add_option("--out", *out,
                     "The backup file: a regular file or nothing yet (a symbolic link is "
                     "followed, and its target written); a device, a FIFO, a socket or a "
                     "directory is refused before the port is opened (exit status 4).")
        ->type_name("FILE")
        ->required();
    RunsWith(program, backup, [&program, backup, out] {
        BackupOptions options;
        // Assigns just the CliOptions part of the object; the backup's own fields keep their
        // defaults and are filled in separately below.
        static_cast<CliOptions&>(options) = ReadLine(program, *backup);
        options.backupPath = *out;
        // required() sees to it that the option is given, but --out "" still counts as given, so
        // an empty path is refused here.
        if (options.backupPath.empty()) {
            throw UsageError("backup needs --out FILE");
        }
        program.status = RunCommand(*program.output, options, backup->get_name(), options.address,
                                    [&](const Reporter& reporter, const StopSignal& stop) {
                                        return RunBackup(options, reporter, stop);
                                    });
    });
}

void AddRestoreCommand(Program& program) {
    auto texts = std::make_shared<RestoreTexts>();
    CLI::App* restore = AddCommand(
        program, "restore",
        "Write the parameters of FILE to the sensor at --address (not the file's address, so "
        "that a backup can go onto another sensor), each as write-param does, read each back "
        "and report it at once.");
    restore->footer(
        "The baud code (parameter 4) is written last, and only when it is the sensor's own code "
        "or --with-baud is given: another code moves the sensor to another rate, where nothing "
        "on this line may reach it; a code left alone is said. A stop signal (SIGINT, SIGTERM, "
        "SIGHUP) is taken between two parameters, never inside one; a stop, a device that goes "
        "away or a parameter not confirmed ends with a line that says which parameters were "
        "confirmed, not confirmed, left alone and not written, and exit status 1.");
    // Without disable_flag_override the parser would take --with-baud=false as a way to set the
    // flag; the flag is either given or left out.
    restore
        ->add_flag("--with-baud", texts->withBaud,
                   "Write the baud code too where it differs from the sensor's own.")
        ->disable_flag_override();
    restore
        ->add_option("FILE", texts->file,
                     "The backup file. The whole file is checked first, and the port is not "
                     "opened when it is refused (exit status 2, nothing written): not a regular "
                     "file, not JSON, another kind or version, an index outside 1 to 5 or given "
                     "more than once, a text write-param refuses, or a text that does not write "
                     "its raw value. A file may hold fewer parameters; the others are left "
                     "alone.")
        ->type_name("")
        ->required();
    RunsWith(program, restore, [&program, restore, texts] {
        BackupOptions options;
        static_cast<CliOptions&>(options) = ReadLine(program, *restore);
        options.backupPath = texts->file;
        options.withBaud = texts->withBaud;
        // Must come before RunCommand: a refused file leaves by UsageError while the port is still
        // closed. It also fills the lists that restore() walks.
        ReadBackupFile(options);
        program.status = RunCommand(*program.output, options, restore->get_name(), options.address,
                                    [&](const Reporter& reporter, const StopSignal& stop) {
                                        return BackupCommands(options, reporter, stop).restore();
                                    });
    });
}

BackupCommands::BackupCommands(const BackupOptions& options, const Reporter& reporter,
                               const StopSignal& stop)
    : options_(options), reporter_(reporter), stop_(stop) {}

// The one way requests leave this class; exchange_ must have been filled first. A stopped exchange
// becomes a StopRequested exception, while other failures come back in the result for the caller
// to judge. Backup's exchange is given the stop signal and restore's is not, so a stop during an
// exchange ends a backup but does not break into a parameter being restored.
ExchangeResult BackupCommands::send(const SensorRequest& request) {
    ExchangeResult result = exchange_->run(request.bytes, request.reply);
    if (result.stopped) {
        throw StopRequested(stop_.signalNumber());
    }
    return result;
}

// Makes two reads, the device information and then the block of parameters, and gives up at the
// first that fails. The file is touched after both have succeeded, so a failed or stopped reading
// leaves an existing backup as it was.
int BackupCommands::backup() {
    port_.emplace(OpenPort(options_, stop_));
    // A backup only reads: a stop signal ends it at once, before the file is written.
    exchange_.emplace(*port_, ExchangeSettingsFor(options_), &stop_);
    const std::uint8_t address = options_.address;
    const SensorRequest info = DeviceInfo(address);
    const ExchangeResult infoReply = send(info);
    if (!infoReply.ok) {
        reporter_.failure(info.what, infoReply);
        return exit_status::kNoGoodReply;
    }
    Backup b;
    b.address = address;
    // A good reply whose information cannot be turned into text does not end the backup; the field
    // is left empty and the parameters are still read.
    b.deviceInfo = DeviceInfoText(infoReply.reply).value_or(std::string());
    // Both ends are included, hence the + 1: parameters 1 to 5 give 5 - 1 + 1 = 5 registers, read
    // in a single poll so that the values come from one reply.
    constexpr std::uint8_t count = kLastBackedUpParameter - kFirstBackedUpParameter + 1;
    const SensorRequest poll = Poll(address, kFirstBackedUpParameter, count);
    const ExchangeResult values = send(poll);
    if (!values.ok) {
        reporter_.failure(poll.what, values);
        return exit_status::kNoGoodReply;
    }
    Reporter::Json parameters = Reporter::Json::array();
    // Numbering starts at the first register polled, so r.number is also the parameter's index,
    // and being 1 to 5 it fits the byte it is cast to.
    for (const RegisterReading& r : DecodeRegisters(values.reply, kFirstBackedUpParameter)) {
        const auto index = static_cast<std::uint8_t>(r.number);
        b.parameters.push_back({index, r.raw, ParameterText(index, r.raw)});
        // Takes the text just stored in b, so that the file and the printed result cannot show
        // different texts for one value.
        parameters.push_back(
            {{"index", index}, {"raw", r.raw}, {"text", b.parameters.back().text}});
    }
    const files::Written written = files::WriteWholeFile(options_.backupPath, BackupJson(b));
    if (!written.ok) {
        reporter_.errorOffLine("cannot write the backup: " + written.problem);
        return exit_status::kOutputFailed;
    }
    // The result is built and reported after the file has been written, so a success line means
    // that the backup exists.
    Reporter::Json json = reporter_.base(true);
    json["file"] = options_.backupPath;
    json["info"] = b.deviceInfo;
    json["parameters"] = std::move(parameters);
    std::string text = "backed up address " + std::to_string(address) + " (" + b.deviceInfo +
                       ") to " + options_.backupPath + ":";
    for (const BackupParameter& p : b.parameters) {
        text += "\n" + ParameterLabel(p.index) + ": " + p.text;
    }
    reporter_.result(text, json);
    return exit_status::kSuccess;
}

// The fields that every per-parameter result of a restore shares, whether skipped or attempted.
// Callers add the outcome's own fields, and restoreOne() overwrites ok once the read-back is
// known.
Reporter::Json BackupCommands::parameterJson(bool ok, const ParameterInput& p,
                                             const std::string& typed) const {
    Reporter::Json json = reporter_.base(ok);
    json["file"] = options_.backupPath;
    json["index"] = p.index;
    json["text"] = typed;
    return json;
}

// Returns true when the code may be written. Otherwise it reports the skip itself, as a warning
// and as a result, and the caller just records it. With a file value of 3, a sensor that reads 3
// gets the write, while one that reads 2, or whose read fails, is left alone.
bool BackupCommands::mayWriteBaudCode(const ParameterInput& p, const std::string& typed) {
    if (options_.withBaud) {
        return true;
    }
    // A baud code moves the sensor to another rate once written: a code edited by hand, or one
    // from a sensor on another line, could leave it at a rate nothing here reaches. Only the
    // sensor's own code is written without --with-baud.
    const SensorRequest poll = Poll(p.address, kBaudCodeRegister, 1);
    const ExchangeResult present = send(poll);
    if (present.ok && ReadBack(present) == p.value) {
        return true;
    }
    const std::string why =
        present.ok ? "the sensor's " + BaudCodeName() + " is " + std::to_string(ReadBack(present))
                   : "the sensor's own " + BaudCodeName() + " could not be read (" +
                         Reporter::FailureText(poll.what, present) + ")";
    reporter_.warn(ParameterLabel(p.index) + ": " + typed + " not written: " + why +
                   ", and another code moves the sensor to another rate; give --with-baud to "
                   "write it");
    // A skip is reported with ok true and confirmed false: leaving the code alone is no failure,
    // and restore() counts it as success too.
    Reporter::Json json = parameterJson(true, p, typed);
    json["written"] = nullptr;
    json["read_back"] = nullptr;
    json["confirmed"] = false;
    json["skipped"] = true;
    // Null here means that the sensor's own code could not be read, as distinct from a code that
    // was read and differs.
    json["present"] = present.ok ? Reporter::Json(ReadBack(present)) : Reporter::Json();
    reporter_.result(ParameterLabel(p.index) + ": " + typed + ", skipped: " + why +
                         " (give --with-baud to write it)",
                     json);
    return false;
}

// Writes one parameter, reads the same index back and reports one result line whatever happened.
// Failed exchanges are folded into the returned Outcome; a PortError is not caught here and
// reaches restore(), which has already marked the parameter as not confirmed.
BackupCommands::Outcome BackupCommands::restoreOne(const ParameterInput& p,
                                                   const std::string& typed) {
    // The parse is not checked here: typed comes from a file that LoadBackup accepted.
    const ParameterEffect effect = EffectOf(p, ParseNumber(typed).value);
    // Starts with ok false; it is set for good below, once the read-back has been compared.
    Reporter::Json json = parameterJson(false, p, typed);
    json["written"] = p.value;
    json["reads_as"] = effect.readsAs ? JsonNumber(effect.readsAs->value) : Reporter::Json();
    // A text of the file that the window's rules round to another register value ("1.5" for
    // parameter 3 writes 2, which reads as 0.02) is said; a backup's own texts never are.
    if (effect.rounded) {
        reporter_.warn(effect.warning(typed));
    }
    std::string line = ParameterLabel(p.index) + ": " + typed;
    if (const std::string shown = effect.shown(typed); !shown.empty()) {
        line += " (" + shown + ")";
    }
    const SensorRequest write = ParameterWrite(p);
    const ExchangeResult written = send(write);
    std::optional<int> readBack;
    // Only the sensor's refusal (an exception reply) says that it wrote nothing. A write that
    // went out and got no good answer may have been carried out, as far as anything here
    // knows: it is not confirmed, the same word as in the end's summary.
    bool writtenNot = false;
    if (!written.ok) {
        // With no attempts made nothing went out, so nothing can have been written. Otherwise the
        // last fault decides, and the empty() test has to stand before back(), which is undefined
        // on an empty list.
        writtenNot =
            written.attempts == 0 ||
            (!written.faults.empty() && written.faults.back().verdict() == ReplyVerdict::Exception);
        reporter_.complain(Reporter::FailureText(write.what, written));
        line += (writtenNot ? ", NOT written: " : ", sent, NOT confirmed: ") +
                Reporter::FailureText(write.what, written);
    } else {
        // A good reply to the write is not taken as proof: the register is read again, and its
        // value decides. If 500 was written and 480 comes back, the line says NOT confirmed and
        // gives the 480.
        const SensorRequest poll = Poll(p.address, p.index, 1);
        const ExchangeResult back = send(poll);
        if (back.ok) {
            readBack = ReadBack(back);
            line += *readBack == p.value
                        ? ", confirmed"
                        : ", NOT confirmed: reads back " + std::to_string(*readBack);
        } else {
            reporter_.complain(Reporter::FailureText(poll.what, back));
            line += ", written, NOT confirmed: the read-back failed";
        }
    }
    // An empty readBack, after a failed write or a failed read-back, makes this false without
    // being dereferenced. In the JSON, read_back is then null, whereas a mismatch shows the
    // number.
    const bool took = readBack && *readBack == p.value;
    json["ok"] = took;
    json["read_back"] = readBack ? Reporter::Json(*readBack) : Reporter::Json();
    json["confirmed"] = took;
    reporter_.result(line, json);
    // Tested before took, since took is false in this case as well and would turn a refused write
    // into NotConfirmed.
    if (writtenNot) {
        return Outcome::NotWritten;
    }
    return took ? Outcome::Confirmed : Outcome::NotConfirmed;
}

// Walks the file's parameters in the order of restoreWrites without sorting, so the baud code
// comes last only if the list was built that way. A parameter that is not confirmed does not end
// the loop; a stop or a PortError does.
int BackupCommands::restore() {
    // One entry for each parameter of the file, starting as NotWritten, so that wherever the loop
    // ends the ones it did not reach are already recorded correctly.
    std::vector<Done> done;
    for (const ParameterInput& p : options_.restoreWrites) {
        done.push_back({p.index, Outcome::NotWritten});
    }
    try {
        port_.emplace(OpenPort(options_, stop_));
    } catch (const StopRequested&) {
        // A stop while the port is being opened still gets its summary, with every parameter of
        // the file listed as not written. Other exceptions from the opening pass through without
        // one.
        showRestoreEnd(done, "interrupted by a signal");
        return exit_status::kNoGoodReply;
    }
    // The stop signals stay blocked through each parameter's write and read-back (the exchange
    // has no stop to look at) and are taken between two parameters.
    exchange_.emplace(*port_, ExchangeSettingsFor(options_));
    std::string cutShort;
    try {
        for (std::size_t i = 0; i < options_.restoreWrites.size(); ++i) {
            // Looked at before each parameter and not after the last: a signal that arrives during
            // the final one does not turn a completed restore into an interrupted one.
            if (stop_.poll()) {
                cutShort = "interrupted by a signal";
                break;
            }
            const ParameterInput& p = options_.restoreWrites[i];
            const std::string& typed = options_.restoreTexts[i];
            // If the line fails during this check the entry stays NotWritten, which is right,
            // because the check sends nothing but a read.
            if (p.index == kBaudCodeRegister && !mayWriteBaudCode(p, typed)) {
                done[i].outcome = Outcome::Skipped;
                continue;
            }
            // Until its read-back says otherwise, a parameter whose write went out may have
            // taken: if the line goes now, it is reported as not confirmed, not as unwritten.
            done[i].outcome = Outcome::NotConfirmed;
            done[i].outcome = restoreOne(p, typed);
        }
    } catch (const PortError&) {
        // The summary has to be shown before the exception goes on, as the outcomes are lost once
        // this function is left. The rethrow leaves the exit status to the caller.
        showRestoreEnd(done, "the line failed");
        throw;
    }
    showRestoreEnd(done, cutShort);
    // Skipped counts as success, so a restore that left a differing baud code alone can still exit
    // with success. This must agree with ok in showRestoreEnd(), or the summary and the exit
    // status would contradict each other.
    const bool all = cutShort.empty() && std::all_of(done.begin(), done.end(), [](const Done& d) {
                         return d.outcome == Outcome::Confirmed || d.outcome == Outcome::Skipped;
                     });
    return all ? exit_status::kSuccess : exit_status::kNoGoodReply;
}

// Sorts the outcomes into one list per kind and reports them as text and JSON. It is called on
// each way out of restore() once the port is open, and also after a stop during the opening.
void BackupCommands::showRestoreEnd(const std::vector<Done>& done,
                                    const std::string& cutShort) const {
    std::vector<std::uint8_t> confirmed;
    std::vector<std::uint8_t> notConfirmed;
    std::vector<std::uint8_t> skipped;
    std::vector<std::uint8_t> notWritten;
    for (const Done& d : done) {
        switch (d.outcome) {
        case Outcome::Confirmed:
            confirmed.push_back(d.index);
            break;
        case Outcome::NotConfirmed:
            notConfirmed.push_back(d.index);
            break;
        case Outcome::Skipped:
            skipped.push_back(d.index);
            break;
        case Outcome::NotWritten:
            notWritten.push_back(d.index);
            break;
        }
    }
    std::string text =
        "restore of " + options_.backupPath + " to address " + std::to_string(options_.address);
    // Gives "restore of b.json to address 2: parameters 1, 2 confirmed; parameter 4 skipped", or,
    // when cut short, "restore of b.json to address 2 interrupted by a signal: ...".
    text += cutShort.empty() ? ": " : " " + cutShort + ": ";
    std::string parts;
    // Appends one group and leaves out empty ones. The separator depends on whether parts already
    // holds text, so no group needs to know which came first.
    const auto add = [&parts](const std::vector<std::uint8_t>& indices, const char* what) {
        if (!indices.empty()) {
            parts += (parts.empty() ? "" : "; ") +
                     std::string(indices.size() == 1 ? "parameter " : "parameters ") +
                     IndexList(indices) + " " + what;
        }
    };
    // A file may hold fewer parameters than a backup does: those it lacks are the sensor's own.
    std::vector<std::uint8_t> notInFile;
    for (std::uint8_t i = kFirstBackedUpParameter; i <= kLastBackedUpParameter; ++i) {
        // done holds the file's parameters even when they were not reached, so an index without an
        // entry is one that the file lacks, not one still unwritten.
        if (std::none_of(done.begin(), done.end(), [i](const Done& d) { return d.index == i; })) {
            notInFile.push_back(i);
        }
    }
    add(confirmed, "confirmed");
    add(notConfirmed, "NOT confirmed");
    add(skipped, "skipped");
    add(notWritten, "NOT written");
    add(notInFile, "not in the file, left alone");
    text += parts;

    // Skipped parameters and those not in the file do not spoil the result; an interruption does,
    // whatever was confirmed before it.
    const bool ok = cutShort.empty() && notConfirmed.empty() && notWritten.empty();
    Reporter::Json json = reporter_.base(ok);
    Reporter::Json& summary = json["summary"];
    summary["file"] = options_.backupPath;
    summary["confirmed"] = confirmed;
    summary["not_confirmed"] = notConfirmed;
    summary["skipped"] = skipped;
    summary["not_written"] = notWritten;
    summary["not_in_file"] = notInFile;
    summary["interrupted"] = !cutShort.empty();
    reporter_.result(text, json);
    // The end on standard error too: a restore cut short must be seen even where the results
    // go to a file.
    if (!ok) {
        reporter_.note("qv2716e-cli: " + text);
    }
}

} // namespace qv::cli
