// The XML-RPC client against a server on the loopback that answers as a
// faulty or hostile node might: cut short, too long, nested too deep,
// too many values, too slow; and as honest ones do: with a Content-Length,
// chunked, or to the close. Every call ends within its deadline, with the
// reason, and only answers within the bounds are parsed.
#include "graph/xmlrpc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Serves one connection: reads the request, then sends each piece after
// its pause, then closes.
class Server {
public:
    // Each piece is sent only after sleeping its pauseMs, so a test can send part of an answer,
    // stall, then send the rest, or stall before the first byte.
    struct Piece {
        int pauseMs;
        std::string bytes;
    };
    // The address is zeroed, so its port is 0 and the kernel picks a free one; getsockname reads
    // that port back into port before the serving thread starts, so a caller may connect as soon
    // as the constructor returns.
    explicit Server(std::vector<Piece> pieces) : pieces_(std::move(pieces))
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (bind(listener_, reinterpret_cast<sockaddr *>(&at), size) != 0 || listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr *>(&at), &size) != 0)
            ADD_FAILURE() << "no listening socket";
        port = ntohs(at.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the listener down lets a serve thread still blocked in accept fail out (serve
    // returns on fd < 0) so join cannot hang when no client connected; the listener is closed only
    // after the join so the thread never touches a closed descriptor.
    ~Server()
    {
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }
    uint32_t port = 0;

private:
    // The request is read until its closing tag arrives, or the peer closes or fails; only then do
    // the pieces go out, so a timed pause starts after the whole request is in. With no pieces it
    // closes straight away.
    void serve()
    {
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        std::string request;
        char buffer[4096];
        while (request.find("</methodCall>") == std::string::npos) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, size_t(n));
        }
        for (const Piece &p : pieces_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(p.pauseMs));
            // MSG_NOSIGNAL keeps a client that already hung up from raising SIGPIPE in the test
            // process; a failed send drops the remaining pieces.
            if (send(fd, p.bytes.data(), p.bytes.size(), MSG_NOSIGNAL) < 0)
                break;
        }
        close(fd);
    }
    std::vector<Piece> pieces_;
    int listener_ = -1;
    std::thread thread_;
};

// Wraps one XML-RPC value as the single param of a methodResponse.
std::string Response(const std::string &value)
{
    return "<?xml version=\"1.0\"?>\r\n<methodResponse><params><param>" + value +
           "</param></params></methodResponse>\r\n";
}

// A three-element array 1, "ok", "/camera"; the taken cases check result[2] against "/camera".
const std::string kHonest = Response("<value><array><data><value><i4>1</i4></value><value>ok</value><value>"
                                     "<string>/camera</string></value></data></array></value>");

// The length is passed apart from the body so a body shorter than its stated length can be sent.
std::string WithLength(const std::string &body, size_t length)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-length: " + std::to_string(length) + "\r\n\r\n" +
           body;
}

// An answer whose value nests depth arrays; closed: false leaves them open,
// as a hostile answer may (the parser recurses all the same).
std::string Nested(int depth, bool closed = true)
{
    std::string open, close;
    // Each level adds one array inside the outer one, so Nested(16) is 17 arrays deep and trips
    // the bound of 16.
    for (int i = 0; i < depth; i++)
        open += "<value><array><data>", close += closed ? "</data></array></value>" : "";
    return Response("<value><array><data><value><i4>1</i4></value><value>ok</value>" + open + close +
                    "</data></array></value>");
}

// The third element is an array of values empty values; 120000 of them pass the count bound of
// 100000.
std::string Many(size_t values)
{
    std::string list;
    for (size_t i = 0; i < values; i++)
        list += "<value></value>";
    return Response("<value><array><data><value><i4>1</i4></value><value>ok</value><value><array><data>" + list +
                    "</data></array></value></data></array></value>");
}

std::string Chunked(const std::string &body)
{
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The body goes out in 40-byte chunks, each after its size in hex (40 gives "28\r\n"), ended
    // by a zero-size chunk.
    for (size_t at = 0; at < body.size(); at += 40) {
        const std::string piece = body.substr(at, 40);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

TEST(XmlRpc, TakesOnlyAnswersWithinTheirBoundsAndDeadline)
{
    using Pieces = std::vector<Server::Piece>;
    // Each unclosed level is 20 bytes, so 49000 levels stay under kMaxAnswer and only the depth
    // check can refuse this answer.
    const std::string nested = Nested(49000, false);  // 980 kB: the bound on size alone lets it through
    ASSERT_LT(nested.size(), webcam::kMaxAnswer);
    const struct {
        const char *name;
        Pieces pieces;
        // A piece of text that CallError must contain when the call fails.
        const char *why;  // nullptr: the answer is taken
    } cases[] = {
        {"with its length", {{0, WithLength(kHonest, kHonest.size())}}, nullptr},
        {"to the close, with no length", {{0, "HTTP/1.0 200 OK\r\n\r\n" + kHonest}}, nullptr},
        {"chunked", {{0, Chunked(kHonest)}}, nullptr},
        {"in pieces, in time", {{0, WithLength(kHonest, kHonest.size()).substr(0, 50)},
                                {300, WithLength(kHonest, kHonest.size()).substr(50)}}, nullptr},
        {"cut short of its length", {{0, WithLength(kHonest.substr(0, 60), kHonest.size())}}, "a"},
        {"too long", {{0, WithLength(std::string(3 << 20, ' '), 3 << 20)}}, "more than 2 MB"},
        {"nested 49,000 deep", {{0, WithLength(nested, nested.size())}}, "nested deeper than 16"},
        {"nested 17 deep", {{0, WithLength(Nested(16), Nested(16).size())}}, "nested deeper than 16"},
        {"of 120,000 values", {{0, WithLength(Many(120000), Many(120000).size())}}, "more than 100000 values"},
        {"too slow", {{1500, WithLength(kHonest, kHonest.size())}}, "no answer within 1000 ms"},
        {"not HTTP", {{0, "SSH-2.0-OpenSSH\r\n"}}, "a"},
    };
    // A Server answers one connection only, so each case starts its own.
    for (const auto &c : cases) {
        Server server(c.pieces);
        webcam::XmlRpcValue result;
        const Clock::time_point begin = Clock::now();
        const bool ok = webcam::Call("127.0.0.1", server.port, "lookupNode", webcam::Args({"/a", "/b"}), result);
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        // The deadline is kCallMs, with 0.3 s of slack for scheduling and teardown.
        EXPECT_LT(seconds, webcam::kCallMs / 1000.0 + 0.3) << c.name;
        if (!c.why) {
            ASSERT_TRUE(ok) << c.name << ": " << webcam::CallError();
            EXPECT_EQ(std::string(result[2]), "/camera") << c.name;
        } else {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_NE(webcam::CallError().find(c.why), std::string::npos) << c.name << ": " << webcam::CallError();
        }
    }
}

TEST(XmlRpc, ACallEndsOnceItsThreadIsCancelled)
{
    // The server waits 1200 ms before answering, so only cancellation can end this call in under
    // 0.4 s.
    Server server({{1200, WithLength(kHonest, kHonest.size())}});
    std::atomic<bool> cancel{false};
    double seconds = 0;
    std::thread caller([&] {
        // The flag is given from inside the calling thread, before Call, and is set from the test
        // thread 200 ms later.
        webcam::CancelCallsWith(&cancel);
        webcam::XmlRpcValue result;
        const Clock::time_point begin = Clock::now();
        EXPECT_FALSE(webcam::Call("127.0.0.1", server.port, "getPid", webcam::Args({"/a"}), result));
        seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel = true;
    caller.join();
    EXPECT_LT(seconds, 0.4);
}

TEST(XmlRpc, SaysWhyAHostCannotBeReached)
{
    std::string why;
    EXPECT_FALSE(webcam::Answers("no-such-host.invalid", 11311, 1000, why));
    EXPECT_NE(why.find("'no-such-host.invalid' does not resolve on this host"), std::string::npos) << why;
    // A port nothing listens on: refused at once.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    bind(fd, reinterpret_cast<sockaddr *>(&at), size);
    getsockname(fd, reinterpret_cast<sockaddr *>(&at), &size);
    close(fd);
    why.clear();
    EXPECT_FALSE(webcam::Answers("127.0.0.1", ntohs(at.sin_port), 1000, why));
    EXPECT_NE(why.find("Connection refused at 127.0.0.1:"), std::string::npos) << why;
    // A server with no pieces accepts and sends nothing; Answers succeeds here on the connection
    // alone.
    Server server({});
    EXPECT_TRUE(webcam::Answers("127.0.0.1", server.port, 1000, why)) << why;
}

}  // namespace
