// "tesmor serve": the HTTP service over the library's calls and the page at "/", on libmicrohttpd.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "signature_files.h"

struct server_settings {
    std::string host = "127.0.0.1";   // a numeric IPv4 or IPv6 address
    std::uint16_t port = 8080;        // 0: one the system picks, printed at start
    std::string root;                 // GET /identify?name= resolves under it; empty: names are refused
    std::string token;                // the bearer token every API call must carry; empty: none asked
    std::string cors_origin;          // the one origin answered with CORS headers; empty: none
    std::uint64_t max_upload = std::uint64_t(1) << 30;   // bytes of one request's body
    unsigned request_seconds = 120;   // a request's whole time, and a connection's idle time
    unsigned max_requests = 64;       // requests in progress at once
    unsigned max_connections = 4000;  // open connections at once
    unsigned threads = 0;             // threads answering; 0: twice the processors
    // The walk inside uploads: each request's --inside depth is capped at 16, as on the command line.
    unsigned max_depth = 16;
    std::uint64_t max_members = 10000;
    std::uint64_t max_bytes = std::uint64_t(1) << 30;
    const tesmor_signatures* extra = nullptr;         // --signatures rows
    const tesmor_signatures* extra_modern = nullptr;  // the same with the shipped modern table (?modern=1)
};

// Serves until SIGTERM or SIGINT; prints "tesmor: serving on http://ADDR:PORT/" on standard
// error once listening. Returns a subcommand's exit status.
int serve(const server_settings& settings);

// True for 127.0.0.0/8 and ::1.
bool is_loopback(const std::string& host);
