/*
 * Reads and sets the memory size of a running QEMU machine by exchanging lines of JSON over its
 * QMP unix socket. QmpBalloonDevice opens a QmpSession for the length of one call; the session
 * connects, takes the greeting and negotiates before other commands go out. Free functions turn
 * replies into numbers, find the balloon object and fetch the guest's own figures. A broken
 * session keeps its reason in failure_, which also marks it unusable, and the device copies that
 * text into its result. Missing guest figures leave just their part of a reading empty.
 */
#include "Platform/linux/QmpBalloon.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace corvane {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// How often a guest whose reports were off is asked for its figures from then on.
constexpr int kGuestStatsIntervalSeconds = 2;

std::string seconds(std::chrono::milliseconds timeout) {
    // Tenths are cut off, not rounded: 2590 ms reads "2.5 s" and 2000 ms reads "2 s".
    const auto whole = timeout.count() / 1000;
    const auto tenths = timeout.count() % 1000 / 100;
    return std::to_string(whole) + (tenths ? "." + std::to_string(tenths) : "") + " s";
}

// One QMP session: greeting, capabilities negotiation, then commands matched to replies by id.
class QmpSession {
public:
    // The check cannot see that the JSON value's destructor only frees. NOLINTNEXTLINE(bugprone-exception-escape)
    struct Reply {
        // False means QEMU answered with an error, described by the two texts below; a session
        // that broke gives no Reply at all.
        bool ok = false;
        Json value;
        std::string errorClass;
        std::string errorText;
    };

    QmpSession(const std::vector<std::filesystem::path>& sockets, std::chrono::milliseconds replyTimeout)
        : replyTimeout_(replyTimeout) {
        if (sockets.empty()) failure_ = "it has no QMP socket";
        for (const auto& path : sockets) {
            // Must be emptied before each try: open() runs execute(), which refuses to work while
            // a failure is set. When no socket answers, the reason of the last one tried remains.
            failure_.clear();
            if (open(path)) return;
            closeSocket();
        }
    }
    ~QmpSession() { closeSocket(); }
    QmpSession(const QmpSession&) = delete;
    QmpSession& operator=(const QmpSession&) = delete;

    // Both parts matter: a socket can still be open after a timeout or a garbled message, but the
    // stored failure then stops further commands.
    bool ok() const { return fd_ >= 0 && failure_.empty(); }
    const std::string& failure() const { return failure_; }

    // None when the session broke or QEMU did not answer in time; failure() says which.
    std::optional<Reply> execute(const std::string& command, const Json& arguments = Json()) {
        if (!ok()) return std::nullopt;
        const int id = nextId_++;
        Json message{{"execute", command}, {"id", id}};
        // A null value means the command takes no arguments, and the member is left out of the
        // message.
        if (!arguments.is_null()) message["arguments"] = arguments;
        if (!send(message.dump() + "\n")) return std::nullopt;
        for (;;) {
            auto received = readMessage("QEMU did not answer " + command);
            if (!received) return std::nullopt;
            if (!received->contains("id") || (*received)["id"] != id) continue; // events, stray replies
            Reply reply;
            if (auto it = received->find("return"); it != received->end()) {
                reply.ok = true;
                reply.value = *it;
            } else if (auto error = received->find("error"); error != received->end() && error->is_object()) {
                reply.errorClass = error->value("class", "");
                reply.errorText = error->value("desc", "");
            } else {
                // Setting the failure ends the session for later commands too, unlike an error
                // reply, after which it stays usable.
                failure_ = "QEMU answered " + command + " with something other than a reply";
                return std::nullopt;
            }
            return reply;
        }
    }

private:
    bool open(const std::filesystem::path& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string text = path.string();
        // The path needs room for its terminating zero: with the 108 bytes Linux gives sun_path,
        // 107 characters still fit and 108 do not.
        if (text.size() >= sizeof address.sun_path) {
            failure_ = "its QMP socket path is too long to connect to";
            return false;
        }
        std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
        // Non-blocking throughout: a full listen queue or a silent monitor must never hang us. A full
        // queue is often QEMU not yet done with the previous client: it is tried again for a while.
        const auto until = Clock::now() + replyTimeout_;
        int error = 0;
        for (;;) {
            fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd_ < 0) {
                failure_ = std::string("no socket: ") + std::strerror(errno);
                return false;
            }
            // On Linux a non-blocking unix socket reports a full listen queue as EAGAIN. That is
            // the one error tried again, every 50 ms until the reply timeout has passed; other
            // results leave the loop at once.
            error = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
            if (error != EAGAIN || Clock::now() >= until) break;
            // Each try makes a new socket, so the old one is closed first; otherwise its
            // descriptor would be overwritten and leak.
            closeSocket();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (error != 0) {
            if (error == EAGAIN) {
                failure_ = "its QMP socket " + text + " is busy with another client";
            } else if (error == ENOENT || error == ECONNREFUSED) {
                failure_ = "nothing listens on its QMP socket " + text;
            } else if (error == EACCES || error == EPERM) {
                failure_ = "no permission to use its QMP socket " + text;
            } else {
                failure_ = "cannot connect to its QMP socket " + text + ": " + std::strerror(error);
            }
            // The descriptor may still be open on this and the later failure returns; the
            // constructor closes it before trying the next path.
            return false;
        }
        // A monitor that already serves a client sends its greeting only once that client leaves.
        auto greeting = readMessage("its QMP socket " + text + " did not greet (another client may hold it)");
        if (!greeting) return false;
        if (!greeting->contains("QMP")) {
            failure_ = "its socket " + text + " does not speak QMP";
            return false;
        }
        // QMP accepts no other command until capabilities are negotiated, so this has to be the
        // first one, sent after the greeting has been read.
        auto negotiated = execute("qmp_capabilities");
        if (!negotiated) return false;
        if (!negotiated->ok) {
            failure_ = "QEMU refused QMP capabilities negotiation: " + negotiated->errorText;
            return false;
        }
        return true;
    }

    void closeSocket() {
        if (fd_ >= 0) ::close(fd_);
        // With -1 set, a second call does nothing, so the constructor and the destructor can both
        // call this.
        fd_ = -1;
    }

    bool send(const std::string& data) {
        std::size_t sent = 0;
        // One deadline covers the whole message, however many partial writes it takes.
        const auto until = Clock::now() + replyTimeout_;
        while (sent < data.size()) {
            // MSG_NOSIGNAL turns a write to a closed socket into an error; without it SIGPIPE
            // would by default end the process.
            const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN && waitFor(POLLOUT, until)) continue;
            failure_ = "QEMU stopped reading its QMP socket";
            return false;
        }
        return true;
    }

    bool waitFor(short events, Clock::time_point until) {
        for (;;) {
            // Worked out anew on each pass, so a signal that interrupts poll does not lengthen the
            // wait. Less than a whole millisecond left counts as expired.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd_, events, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left));
            // A hang-up or socket error also counts as ready; the send or recv that follows then
            // reports it.
            if (ready > 0) return true;
            if (ready < 0 && errno == EINTR) continue;
            return false;
        }
    }

    // The next whole message, waiting at most the reply timeout for it.
    std::optional<Json> readMessage(const std::string& silence) {
        const auto until = Clock::now() + replyTimeout_;
        for (;;) {
            // One recv may bring several messages or a piece of one. Lines already in the buffer
            // are served before the socket is read again, and what follows the line end stays for
            // the next call.
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                const std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
                // With exceptions switched off, bad JSON comes back as a discarded value, which
                // the next check catches.
                Json message = Json::parse(line, nullptr, false);
                if (message.is_discarded() || !message.is_object()) {
                    failure_ = "QEMU sent something that is not QMP";
                    return std::nullopt;
                }
                return message;
            }
            // Reached only when the buffer holds no line end, so it bounds a single unfinished
            // message, at 1 MiB, and not the total traffic.
            if (buffer_.size() > (1u << 20)) {
                failure_ = "QEMU sent a message too long to read";
                return std::nullopt;
            }
            if (!waitFor(POLLIN, until)) {
                failure_ = silence + " within " + seconds(replyTimeout_);
                return std::nullopt;
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n > 0) {
                buffer_.append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0) {
                failure_ = "QEMU closed its QMP socket";
                return std::nullopt;
            } else if (errno != EINTR && errno != EAGAIN) {
                failure_ = std::string("reading its QMP socket failed: ") + std::strerror(errno);
                return std::nullopt;
            }
        }
    }

    int fd_ = -1;
    std::chrono::milliseconds replyTimeout_;
    std::string failure_;
    std::string buffer_;
    int nextId_ = 1;
};

std::optional<std::uint64_t> unsignedMember(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    // Text, fractions and a missing member all give none, so callers need no type checks of their
    // own.
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    // The parser stores non-negative whole numbers as unsigned, so these keep their full 64-bit
    // range; negative ones go on to the signed check below.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    const auto value = it->get<std::int64_t>();
    // The guest reports -1 for a figure it does not give.
    if (value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

std::string refusal(const std::string& command, const QmpSession::Reply& reply) {
    if (reply.errorClass == "DeviceNotActive") return "the machine has no balloon device";
    return "QEMU refused " + command + (reply.errorText.empty() ? "" : ": " + reply.errorText);
}

// The guest's memory now, or none with the reason in failure.
std::optional<std::uint64_t> queryActual(QmpSession& session, std::string& failure) {
    auto reply = session.execute("query-balloon");
    if (!reply) {
        failure = session.failure();
        return std::nullopt;
    }
    if (!reply->ok) {
        failure = refusal("query-balloon", *reply);
        return std::nullopt;
    }
    auto actual = unsignedMember(reply->value, "actual");
    if (!actual) failure = "QEMU gave no balloon size";
    return actual;
}

// The QOM path of the balloon device, where its guest statistics live.
std::optional<std::string> balloonObjectPath(QmpSession& session) {
    // QEMU puts devices that were given an id under the first parent and those without one under
    // the second.
    for (const char* parent : {"/machine/peripheral", "/machine/peripheral-anon"}) {
        auto reply = session.execute("qom-list", Json{{"path", parent}});
        if (!reply || !reply->ok || !reply->value.is_array()) continue;
        for (const Json& child : reply->value) {
            if (!child.is_object()) continue;
            const std::string type = child.value("type", "");
            // The prefix covers the bus variants, such as "child<virtio-balloon-pci>". A child
            // named "balloon0" under the first parent gives "/machine/peripheral/balloon0".
            if (type.starts_with("child<virtio-balloon")) return std::string(parent) + "/" + child.value("name", "");
        }
    }
    return std::nullopt;
}

struct GuestStats {
    std::optional<GuestMemoryReport> report;
    std::int64_t lastUpdate = 0;
};

GuestStats readGuestStats(QmpSession& session, const std::string& path) {
    GuestStats stats;
    auto reply = session.execute("qom-get", Json{{"path", path}, {"property", "guest-stats"}});
    if (!reply || !reply->ok || !reply->value.is_object()) return stats;
    // Kept even when no report can be made, because guestReport compares it to tell a new update
    // from an old one.
    stats.lastUpdate = reply->value.value("last-update", std::int64_t{0});
    const Json figures = reply->value.value("stats", Json::object());
    const auto total = unsignedMember(figures, "stat-total-memory");
    auto available = unsignedMember(figures, "stat-available-memory");
    const auto caches = unsignedMember(figures, "stat-disk-caches");
    // Older guests leave out the available figure: free memory and caches are what they can give.
    if (!available) {
        if (const auto free = unsignedMember(figures, "stat-free-memory")) available = *free + caches.value_or(0);
    }
    // A last-update of 0 means the guest has not reported yet. Available is capped at the total: 3
    // GiB free plus 2 GiB of caches in a 4 GiB guest gives 4 GiB, not 5.
    if (stats.lastUpdate > 0 && total && available && *total > 0) {
        stats.report = GuestMemoryReport{*total, std::min(*available, *total), caches};
    }
    return stats;
}

std::optional<GuestMemoryReport> guestReport(QmpSession& session, bool askGuest, std::chrono::milliseconds wait) {
    const auto path = balloonObjectPath(session);
    if (!path) return std::nullopt;
    auto interval = session.execute("qom-get", Json{{"path", *path}, {"property", "guest-stats-polling-interval"}});
    if (!interval || !interval->ok || !interval->value.is_number_integer()) return std::nullopt;
    // QEMU is already polling the guest, so the stored figures are used at once, without a wait.
    if (interval->value.get<std::int64_t>() > 0) return readGuestStats(session, *path).report;
    // Reports are off: what is stored dates from the driver's start. Only a reclamation switches them on.
    if (!askGuest) return std::nullopt;
    // Read before the interval is set: taken afterwards, it could already be the new update, and
    // the loop below would then wait for yet another one.
    const auto stale = readGuestStats(session, *path).lastUpdate;
    auto set = session.execute(
        "qom-set",
        Json{{"path", *path}, {"property", "guest-stats-polling-interval"}, {"value", kGuestStatsIntervalSeconds}});
    if (!set || !set->ok) return std::nullopt;
    const auto until = Clock::now() + wait;
    // Asks every 200 ms, so a wait of 3000 ms allows about 15 reads at most. A session that breaks
    // ends the loop early.
    while (Clock::now() < until && session.ok()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto fresh = readGuestStats(session, *path);
        if (fresh.lastUpdate > stale) return fresh.report;
    }
    return std::nullopt;
}

} // namespace

// Opens nothing yet; an unusable socket first shows as the failure text of a read or a move.
QmpBalloonDevice::QmpBalloonDevice(std::vector<std::filesystem::path> sockets, QmpTiming timing)
    : sockets_(std::move(sockets)), timing_(timing) {}

BalloonReading QmpBalloonDevice::read(bool askGuest) {
    BalloonReading reading;
    QmpSession session(sockets_, timing_.replyTimeout);
    if (!session.ok()) {
        reading.failure = session.failure();
        return reading;
    }
    const auto actual = queryActual(session, reading.failure);
    if (!actual) return reading;
    reading.actualBytes = *actual;
    // The summary is optional: if QEMU refuses it, fullBytes is left as it was and the reading
    // still counts.
    if (auto summary = session.execute("query-memory-size-summary"); summary && summary->ok) {
        if (const auto base = unsignedMember(summary->value, "base-memory")) {
            // A machine started with 4 GiB and given 2 GiB of hot-plugged memory is full at 6 GiB.
            // A missing plugged figure counts as 0.
            reading.fullBytes = *base + unsignedMember(summary->value, "plugged-memory").value_or(0);
        }
    }
    reading.guest = guestReport(session, askGuest, timing_.guestReportWait);
    return reading;
}

BalloonMove QmpBalloonDevice::setTargetVirtualMachineMemorySize(std::uint64_t bytes) {
    BalloonMove move;
    QmpSession session(sockets_, timing_.replyTimeout);
    if (!session.ok()) {
        move.failure = session.failure();
        return move;
    }
    const auto before = queryActual(session, move.failure);
    if (!before) return move;
    // Both are set now, so that a refused or unanswered command returns a move that went nowhere.
    move.beforeBytes = move.afterBytes = *before;
    auto reply = session.execute("balloon", Json{{"value", bytes}});
    if (!reply) {
        move.failure = session.failure();
        return move;
    }
    if (!reply->ok) {
        move.failure = refusal("balloon", *reply);
        return move;
    }
    // QEMU replies to the command before the guest has given up or taken back the memory, so the
    // size is followed from here. The callback reads it through this same session, which stays
    // open until the settling returns.
    return settleBalloon(
        *before, bytes, [&session](std::string& failure) { return queryActual(session, failure); }, timing_.settle);
}

} // namespace corvane
