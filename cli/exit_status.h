#pragma once

namespace qv::cli::exit_status {

// The exit statuses of qv2716e-cli, one for each kind of end a script may want to tell apart
// (the README's table and the manual's EXIT STATUS list them).
inline constexpr int kSuccess = 0;
// No reply or a bad reply after all retries, a change not confirmed or not finished, a watch
// whose sensor never answered, a scan that found nothing, a line that went away.
inline constexpr int kNoGoodReply = 1;
// Unknown command or option, a value refused by the checks, a restore file refused: nothing
// was sent.
inline constexpr int kUsage = 2;
// The port could not be opened (missing, in use, not a serial device).
inline constexpr int kPortUnavailable = 3;
// A result could not be written: standard output failed (a full disk, an I/O error), or the
// file to write (backup --out) is not a regular file or could not be written whole.
inline constexpr int kOutputFailed = 4;
// watch --mqtt: the MQTT settings could not be used (the URL with a password, TLS files, the
// password file) or the broker refused the login or the connection; nothing was sent to the
// sensor. A mistake of the configuration: asking again gets the same answer.
inline constexpr int kMqttUnavailable = 5;
// watch --mqtt: the broker could not be reached (no such host, nothing listening, no answer);
// nothing was sent to the sensor. A broker that is down now may be up in a minute: a service
// tries again on this one, and not on 5.
inline constexpr int kMqttUnreachable = 6;

} // namespace qv::cli::exit_status
