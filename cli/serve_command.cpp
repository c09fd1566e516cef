// "tesmor serve": the options of the HTTP service, checked before anything listens.
#include <algorithm>
#include <fstream>
#include <string>

#include "cli.h"
#include "http_server.h"
#include "options.h"
#include "frontend/output.h"
#include "signature_files.h"

namespace {

const char help_text[] =
    "Usage: tesmor serve [--listen ADDR:PORT] [--root DIR] [--token FILE] [OPTION]...\n"
    "Answer over HTTP with the records of 'tesmor --json', and serve the page that shows them.\n"
    "\n"
    "  -l, --listen ADDR:PORT   where to listen (default 127.0.0.1:8080; port 0: any free one);\n"
    "                           an address other than loopback needs --token\n"
    "      --root DIR           GET /identify?name=PATH identifies files below DIR, never outside it\n"
    "      --token FILE         every API call must carry 'Authorization: Bearer TOKEN', TOKEN being\n"
    "                           FILE's first line\n"
    "      --cors ORIGIN        answer scripts of this one origin (default: no cross-origin answers)\n"
    "      --max-upload SIZE    bytes one request may upload (K, M, G: binary multiples; default 1G)\n"
    "      --request-timeout S  seconds a request may take, and a connection may stay idle (default 120)\n"
    "      --max-requests N     requests identifying at once; more are answered 503 (default 64)\n"
    "      --max-connections N  connections open at once (default 4000)\n"
    "  -J, --jobs N             threads answering (default: twice the processors, at least 4)\n"
    "      --max-depth N        open no container below level N in ?inside walks (default 16)\n"
    "      --max-members N      end a file's walk after N members (default 10000)\n"
    "      --max-bytes SIZE     end a file's walk after SIZE bytes read out of members (default 1G)\n"
    "  -S, --signatures FILE    also the rows of this signature file (repeatable)\n"
    "  -h, --help               show this help and exit\n"
    "\n"
    "Stops on SIGTERM or SIGINT. Exit status: 0 when stopped so, 1 when it cannot listen, 2 on a usage error.\n";

namespace opt {
enum : int { listen, root, token, cors, max_upload, request_timeout, max_requests, max_connections, jobs, max_depth,
             max_members, max_bytes, signatures, help };
}

constexpr option_spec specs[] = {
    {opt::listen, "-l", "--listen", "an address"},
    {opt::root, nullptr, "--root", "a folder"},
    {opt::token, nullptr, "--token", "a file name"},
    {opt::cors, nullptr, "--cors", "an origin"},
    {opt::max_upload, nullptr, "--max-upload", "a size"},
    {opt::request_timeout, nullptr, "--request-timeout", "a number of seconds"},
    {opt::max_requests, nullptr, "--max-requests", "a number"},
    {opt::max_connections, nullptr, "--max-connections", "a number"},
    {opt::jobs, "-J", "--jobs", "a number"},
    {opt::max_depth, nullptr, "--max-depth", "a number"},
    {opt::max_members, nullptr, "--max-members", "a number"},
    {opt::max_bytes, nullptr, "--max-bytes", "a size"},
    {opt::signatures, "-S", "--signatures", "a file name"},
    {opt::help, "-h", "--help", nullptr},
};

// "ADDR:PORT", "[V6]:PORT" or "localhost:PORT".
bool parse_listen(const std::string& text, std::string& host, std::uint16_t& port) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size()) return false;
    host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host == "localhost") host = "127.0.0.1";
    const std::string p = text.substr(colon + 1);
    if (p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long n = std::stoul(p);
    if (n > 65535 || host.empty()) return false;
    port = static_cast<std::uint16_t>(n);
    return true;
}

// The token: the file's first line, without trailing blanks; empty when it cannot be read.
std::string read_token(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    return line;
}

}  // namespace

int run_serve(int argc, char** argv) {
    parsed_args args;
    std::string message;
    if (!parse_args(argc, argv, specs, args, message)) return usage_error(message);
    server_settings s;
    std::vector<std::string> signature_files;
    std::string token_file;
    for (const given_option& g : args.options) {
        std::uint64_t n = 0;
        const auto amount = [&](std::uint64_t most, bool units) {
            if (parse_count(g.value, most, units, n)) return true;
            usage_error("invalid value '" + g.value + "' for " + g.option->long_name);
            return false;
        };
        switch (g.option->id) {
        case opt::help: print(help_text); return exit_ok;
        case opt::listen:
            if (!parse_listen(g.value, s.host, s.port)) return usage_error("invalid address '" + g.value + "' (ADDR:PORT)");
            break;
        case opt::root: s.root = g.value; break;
        case opt::token: token_file = g.value; break;
        case opt::cors: s.cors_origin = g.value; break;
        case opt::max_upload:
            if (!amount(UINT64_MAX, true)) return exit_usage;
            s.max_upload = n;
            break;
        case opt::request_timeout:
            if (!amount(86400, false)) return exit_usage;
            s.request_seconds = static_cast<unsigned>(n);
            break;
        case opt::max_requests:
            if (!amount(100000, false)) return exit_usage;
            s.max_requests = static_cast<unsigned>(n);
            break;
        case opt::max_connections:
            if (!amount(1000000, false)) return exit_usage;
            s.max_connections = static_cast<unsigned>(n);
            break;
        case opt::jobs:
            if (!parse_jobs(g.value, s.threads)) return usage_error("invalid number of jobs '" + g.value + "'");
            break;
        case opt::max_depth:
            if (!amount(UINT64_MAX, false)) return exit_usage;
            s.max_depth = static_cast<unsigned>(std::min<std::uint64_t>(n, 16));
            break;
        case opt::max_members:
            if (!amount(UINT64_MAX, false)) return exit_usage;
            s.max_members = n;
            break;
        case opt::max_bytes:
            if (!amount(UINT64_MAX, true)) return exit_usage;
            s.max_bytes = n;
            break;
        case opt::signatures: signature_files.push_back(g.value); break;
        }
    }
    if (!args.names.empty()) return usage_error("serve takes no file names (see --root)");
    if (!is_loopback(s.host)) {
        if (token_file.empty())
            return usage_error("listening on " + s.host + ", beyond this machine, needs --token FILE");
    }
    if (!token_file.empty()) {
        s.token = read_token(token_file);
        if (s.token.empty()) {
            report("cannot read a token from '" + token_file + "' (its first line)");
            return exit_failed;
        }
    }
    if (s.cors_origin == "*") return usage_error("--cors needs one origin, not '*'");
    signature_set extra, extra_modern;
    if (!load_signatures(signature_files, false, extra) || !load_signatures(signature_files, true, extra_modern))
        return exit_failed;
    s.extra = extra.get();
    s.extra_modern = extra_modern.get();
    return serve(s);
}
