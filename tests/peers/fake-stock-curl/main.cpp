// A stand-in for curl talking to the stock-photo service, for tests:
// `fake-stock-curl DIR [curl arguments...]`.
//
// Each call appends {"argv": [...], "stdin": "..."} to DIR/calls.jsonl, then answers the URL
// (the last plain argument, or the `url = "..."` line of a config read with `-K -`) from
// DIR/routes.json: an object whose keys are URL prefixes (the longest match wins) and whose
// values describe the answer:
//   "status"   HTTP status (default 200), printed through -w's %{http_code}
//   "body"     text of the body; "body_hex" bytes in hex put before it
//   "size"     pads the body with zero bytes up to this length
//   "location" a redirect target, printed through -w's %{redirect_url}
//   "exit", "stderr"  fail as curl does, "{url}" in the text standing for the URL
// No matching route fails as an unreachable host does. With --fail, a status of 400 or more
// fails with curl's exit code 22 and message.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

std::string read_all(std::istream& in) { return std::string(std::istreambuf_iterator<char>(in), {}); }

void replace_all(std::string& s, const std::string& what, const std::string& with) {
    for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
        s.replace(pos, what.size(), with);
}

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string dir = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);

    bool fail = false, config_on_stdin = false;
    std::string url, write_out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--fail")
            fail = true;
        else if (a == "-w" && i + 1 < args.size())
            write_out = args[++i];
        else if (a == "-K" && i + 1 < args.size())
            config_on_stdin = args[++i] == "-";
        else if ((a == "--max-time" || a == "--proto" || a == "--max-redirs" || a == "--max-filesize") &&
                 i + 1 < args.size())
            ++i;
        else if (!a.starts_with("-"))
            url = a;
    }
    std::string input;
    if (config_on_stdin) {
        input = read_all(std::cin);
        const auto start = input.find("url = \"");
        if (start != std::string::npos) {
            const auto from = start + 7;
            url = input.substr(from, input.find('"', from) - from);
        }
    }
    std::ofstream(dir + "/calls.jsonl", std::ios::app) << nlohmann::json{{"argv", args}, {"stdin", input}}.dump(
                                                              -1, ' ', false, nlohmann::json::error_handler_t::replace)
                                                       << "\n";

    std::ifstream rf(dir + "/routes.json");
    const auto routes = nlohmann::json::parse(rf, nullptr, false);
    const nlohmann::json* route = nullptr;
    std::size_t best = 0;
    if (routes.is_object())
        for (const auto& [prefix, r] : routes.items())
            if (url.starts_with(prefix) && prefix.size() >= best) route = &r, best = prefix.size();
    if (!route) {
        std::fprintf(stderr, "curl: (6) Could not resolve host\n");
        return 6;
    }
    if (route->contains("exit")) {
        std::string err = route->value("stderr", "");
        replace_all(err, "{url}", url);
        std::fprintf(stderr, "%s\n", err.c_str());
        return (*route)["exit"].get<int>();
    }
    const int status = route->value("status", 200);
    if (fail && status >= 400) {
        std::fprintf(stderr, "curl: (22) The requested URL returned error: %d\n", status);
        return 22;
    }
    std::string body = from_hex(route->value("body_hex", "")) + route->value("body", "");
    if (route->contains("size")) body.resize((*route)["size"].get<std::size_t>(), '\0');
    replace_all(write_out, "%{http_code}", std::to_string(status));
    replace_all(write_out, "%{redirect_url}", route->value("location", ""));
    std::fwrite(body.data(), 1, body.size(), stdout);
    std::fwrite(write_out.data(), 1, write_out.size(), stdout);
    return 0;
}
