/*
 * Makes XML-RPC calls over libcurl, each bounded by a deadline and by the answer's size, nesting
 * and count of values. Call builds the methodCall body with Request and drives an Easy handle
 * through run(). run() polls a slice at a time and stops once Cancelled sees the process-wide
 * flag, the thread's cancel flag or roscpp shutting down. Parse checks the answer with OutOfBounds
 * before xmlrpcpp parses it. A failure leaves its reason in the thread-local tError, read back
 * with CallError; CallUri, CallMaster and CallSelf only find a host and port for Call, and Answers
 * reuses Easy for a bare connection.
 */
#include "graph/xmlrpc.h"

#include <ros/master.h>
#include <ros/network.h>
#include <ros/ros.h>
#include <ros/xmlrpc_manager.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <curl/curl.h>

namespace webcam {

namespace {

constexpr int kSliceMs = 50;  // how often a wait looks at the cancel flags

// Set by EndCalls and never cleared: from then on calls on every thread end and new ones are
// refused.
std::atomic<bool> gEnding{false};
static_assert(std::atomic<bool>::is_always_lock_free, "EndCalls runs in a signal handler");
// Per thread, set by CancelCallsWith; null leaves only gEnding and roscpp's shutdown to cancel
// this thread's calls, and the flag pointed to must outlive the calls made while it is set.
thread_local const std::atomic<bool> *tCancel = nullptr;
// The reason of this thread's last failure; each Call clears it first, so it is empty after one
// that answered.
thread_local std::string tError;

// Checked before every slice of a transfer, so any of the three ends a call within about kSliceMs.
bool Cancelled()
{
    return gEnding.load() || (tCancel && tCancel->load()) || ros::isShuttingDown();
}

bool UseIpv6()
{
    const char *env = std::getenv("ROS_IPV6");
    return env && std::strcmp(env, "on") == 0;
}

std::string Describe(const std::string &host, uint32_t port)
{
    return host + ":" + std::to_string(port);
}

// libcurl makes the connection: name look-up on a thread of its own (which
// it leaves to finish alone when a call ends first), connect, HTTP framing
// (Content-Length, chunked, or to the close), all within the call's
// deadline. A handle per call; driven here a slice at a time, so that a
// call ends within a slice once the process ends or its thread's cancel
// flag is set.
struct Easy {
    Easy(const std::string &host, uint32_t port, int timeoutMs)
    {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_NOTHING); });  // plain HTTP: no TLS to set up
        handle = curl_easy_init();
        const bool literal6 = host.find(':') != std::string::npos;
        const std::string url = "http://" + (literal6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());  // copied
        // Keeps libcurl from using signals of its own, which every thread of the process would
        // share.
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        // One deadline for the whole transfer, name look-up and connect included.
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(timeoutMs));
        curl_easy_setopt(handle, CURLOPT_PROXY, "");  // nodes are reached directly, whatever http_proxy says
        // The address family roscpp itself connects over.
        curl_easy_setopt(handle, CURLOPT_IPRESOLVE, UseIpv6() ? CURL_IPRESOLVE_V6 : CURL_IPRESOLVE_V4);
    }
    ~Easy()
    {
        curl_slist_free_all(headers);
        curl_easy_cleanup(handle);
    }
    Easy(const Easy &) = delete;
    Easy &operator=(const Easy &) = delete;

    // Runs the transfer to its end, its deadline or a cancel.
    CURLcode run()
    {
        // A multi handle per run lets the loop wait at most kSliceMs between checks of the cancel
        // flags instead of blocking inside libcurl until the deadline.
        CURLM *multi = curl_multi_init();
        curl_multi_add_handle(multi, handle);
        // Left as it is when the loop breaks on a cancel, which why() reports as the node ending.
        CURLcode code = CURLE_ABORTED_BY_CALLBACK;
        for (int running = 1;;) {
            if (Cancelled())
                break;
            curl_multi_perform(multi, &running);
            if (!running) {
                int left = 0;
                const CURLMsg *done = curl_multi_info_read(multi, &left);
                // A finished transfer with no completion message counts as a success.
                code = done && done->msg == CURLMSG_DONE ? done->data.result : CURLE_OK;
                break;
            }
            // Sleeps until a socket is ready or kSliceMs passes, then the loop checks the flags
            // again.
            curl_multi_poll(multi, nullptr, 0, kSliceMs, nullptr);
        }
        curl_multi_remove_handle(multi, handle);
        curl_multi_cleanup(multi);
        return code;
    }

    // What failed, in the words the rest of the graph room uses.
    std::string why(CURLcode code, const std::string &host, int timeoutMs) const
    {
        // A time of zero means that step never completed; the timeout case uses them to tell which
        // phase ran out: the look-up, the connect, or the answer after connecting.
        curl_off_t lookedUp = 0, connected = 0;
        curl_easy_getinfo(handle, CURLINFO_NAMELOOKUP_TIME_T, &lookedUp);
        curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected);
        long error = 0;
        switch (code) {
        case CURLE_ABORTED_BY_CALLBACK:
            return "ended early: the node is ending";
        case CURLE_COULDNT_RESOLVE_HOST:
            return "'" + host + "' does not resolve on this host";
        case CURLE_COULDNT_CONNECT:
            curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &error);
            // A refused connection gives its OS error text; an errno of zero or ETIMEDOUT reads as
            // nothing answering.
            return error && error != ETIMEDOUT ? std::strerror(int(error)) : "nothing answers";
        case CURLE_OPERATION_TIMEDOUT:
            if (lookedUp == 0)
                return "'" + host + "' did not resolve within " + std::to_string(timeoutMs) + " ms";
            if (connected == 0)
                return "nothing answers";
            return "no answer within " + std::to_string(timeoutMs) + " ms";
        default:
            return curl_easy_strerror(code);
        }
    }

    CURL *handle = nullptr;
    curl_slist *headers = nullptr;
};

// An answer as it comes, refused once it is over kMaxAnswer.
struct Answer {
    std::string text;
    bool tooLong = false;
    static size_t take(char *data, size_t size, size_t count, void *self)
    {
        auto *a = static_cast<Answer *>(self);
        const size_t n = size * count;
        // Counts what is kept plus this chunk, so the text never grows past kMaxAnswer; returning
        // less than n makes libcurl fail the transfer with a write error, which Call reports as
        // too long because it checks tooLong before the code.
        if (a->text.size() + n > kMaxAnswer) {
            a->tooLong = true;
            return 0;  // ends the transfer
        }
        a->text.append(data, n);
        return n;
    }
};

// Wraps each element of args, taken as an array, in a param of one methodCall; the method name
// goes in as given.
std::string Request(const std::string &method, const XmlRpcValue &args)
{
    std::string body = "<?xml version=\"1.0\"?>\r\n<methodCall><methodName>" + method + "</methodName>\r\n<params>";
    XmlRpcValue &list = const_cast<XmlRpcValue &>(args);
    for (int i = 0; i < list.size(); i++)
        body += "<param>" + list[i].toXml() + "</param>";
    return body + "</params></methodCall>\r\n";
}

// The value of a methodResponse's one parameter, parsed only within the
// bounds; false for a fault, or with why for an answer out of bounds.
bool Parse(const std::string &answer, XmlRpcValue &result, std::string &why)
{
    // A fault returns false with why left empty, so Call reports it as not an answer of the ROS
    // API.
    if (answer.find("<fault>") != std::string::npos)
        return false;
    const size_t param = answer.find("<param>");
    if (param == std::string::npos)
        return false;
    // The bounds are checked from the first param on, before xmlrpcpp's parser sees any of it.
    why = OutOfBounds(answer, param);
    if (!why.empty())
        return false;
    // Seven is the length of "<param>", so parsing starts at the value inside it.
    int offset = int(param + 7);
    return result.fromXml(answer, &offset);
}

}  // namespace

// Builds the array of parameters Call takes; an empty list gives an array of size zero.
XmlRpcValue Args(std::initializer_list<XmlRpcValue> values)
{
    XmlRpcValue args;
    args.setSize(int(values.size()));
    int i = 0;
    for (const XmlRpcValue &v : values)
        args[i++] = v;
    return args;
}

// Looks at every '<' from from on: array and struct tags raise or lower one depth that both share,
// and each opening value tag adds a value. It returns at the first bound crossed, so with
// kMaxDepth 16 the seventeenth nested array or struct gives the depth message.
std::string OutOfBounds(const std::string &xml, size_t from)
{
    size_t values = 0;
    int depth = 0;
    for (size_t at = xml.find('<', from); at != std::string::npos; at = xml.find('<', at + 1)) {
        const char *tag = xml.c_str() + at + 1;
        const bool closing = *tag == '/';
        if (closing)
            tag++;
        if (std::strncmp(tag, "array", 5) == 0 || std::strncmp(tag, "struct", 6) == 0) {
            depth += closing ? -1 : 1;
            if (depth > kMaxDepth)
                return "an answer nested deeper than " + std::to_string(kMaxDepth);
        } else if (!closing && std::strncmp(tag, "value", 5) == 0 && ++values > kMaxValues) {
            return "an answer of more than " + std::to_string(kMaxValues) + " values";
        }
    }
    return "";
}

// CURLOPT_CONNECT_ONLY makes run() end once the TCP connection is made, with no request sent.
bool Answers(const std::string &host, uint32_t port, int timeoutMs, std::string &why)
{
    Easy easy(host, port, timeoutMs);
    curl_easy_setopt(easy.handle, CURLOPT_CONNECT_ONLY, 1L);
    const CURLcode code = easy.run();
    if (code == CURLE_OK)
        return true;
    why = easy.why(code, host, timeoutMs);
    // Messages about resolving already name the host, so only the others get " at host:port from
    // this host" appended.
    if (code != CURLE_COULDNT_RESOLVE_HOST && why.find("did not resolve") == std::string::npos)
        why += " at " + Describe(host, port) + " from this host";
    return false;
}

bool Call(const std::string &host, uint32_t port, const std::string &method, const XmlRpcValue &args,
          XmlRpcValue &result)
{
    const std::string to = method + " at " + Describe(host, port);
    // Cleared first so neither CallError nor result carries an earlier call's outcome.
    tError.clear();
    result.clear();
    // Refused before a handle is made, with a reason that tells it apart from a call cut short
    // inside run().
    if (Cancelled()) {
        tError = to + ": not called, the node is ending";
        return false;
    }
    Easy easy(host, port, kCallMs);
    const std::string body = Request(method, args);
    Answer answer;
    // The empty Expect header keeps libcurl from sending Expect: 100-continue and waiting for its
    // reply before the body.
    easy.headers = curl_slist_append(easy.headers, "Content-Type: text/xml");
    easy.headers = curl_slist_append(easy.headers, "Expect:");
    curl_easy_setopt(easy.handle, CURLOPT_HTTPHEADER, easy.headers);
    curl_easy_setopt(easy.handle, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(easy.handle, CURLOPT_USERAGENT, "webcam");
    // libcurl keeps this pointer rather than a copy, so body must stay alive until run() returns,
    // as it does here.
    curl_easy_setopt(easy.handle, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy.handle, CURLOPT_POSTFIELDSIZE, long(body.size()));
    curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, &Answer::take);
    curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &answer);
    const CURLcode code = easy.run();
    // Checked before the code, since a refused answer also ends run() with an error; kMaxAnswer >>
    // 20 gives 2 here.
    if (answer.tooLong) {
        tError = to + ": an answer of more than " + std::to_string(kMaxAnswer >> 20) + " MB";
        return false;
    }
    if (code != CURLE_OK) {
        tError = to + ": " + easy.why(code, host, kCallMs);
        return false;
    }
    // A finished transfer still needs HTTP 200, a parse within the bounds and the ROS API's shape:
    // an array of three whose first element, the code, is an int.
    long status = 0;
    curl_easy_getinfo(easy.handle, CURLINFO_RESPONSE_CODE, &status);
    std::string why;
    if (status != 200 || !Parse(answer.text, result, why) || result.getType() != XmlRpcValue::TypeArray ||
        result.size() != 3 || result[0].getType() != XmlRpcValue::TypeInt) {
        tError = to + ": " + (why.empty() ? "not an answer of the ROS API" : why);
        // Cleared again so a partly parsed answer never reaches the caller.
        result.clear();
        return false;
    }
    return true;
}

bool CallUri(const std::string &uri, const std::string &method, const XmlRpcValue &args, XmlRpcValue &result)
{
    std::string host;
    uint32_t port = 0;
    // An address splitURI cannot split never reaches Call, so the reason is set here.
    if (!ros::network::splitURI(uri, host, port)) {
        tError = "'" + uri + "' is not a node's address";
        return false;
    }
    return Call(host, port, method, args, result);
}

bool CallMaster(const std::string &method, const XmlRpcValue &args, XmlRpcValue &result)
{
    return Call(ros::master::getHost(), ros::master::getPort(), method, args, result);
}

bool CallSelf(const std::string &method, const XmlRpcValue &args, XmlRpcValue &result)
{
    std::string host;
    uint32_t port = 0;
    // Only the port of this node's server URI is used; the call goes to loopback in the family
    // UseIpv6 picks, whatever host the URI names.
    if (!ros::ok() || !ros::network::splitURI(ros::XMLRPCManager::instance()->getServerURI(), host, port)) {
        tError = method + ": not called, the node is not running";
        return false;
    }
    return Call(UseIpv6() ? "::1" : "127.0.0.1", port, method, args, result);
}

// The string is per thread and is overwritten by this thread's next call.
const std::string &CallError()
{
    return tError;
}

void CancelCallsWith(const std::atomic<bool> *cancel)
{
    tCancel = cancel;
}

// Only an atomic store of a lock-free flag, which is why a signal handler may call it; calls in
// flight see it within a slice.
void EndCalls()
{
    gEnding.store(true);
}

}  // namespace webcam
