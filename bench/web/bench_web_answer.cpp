// Reads web service answers of the largest size a request takes in (16 MiB), in the shapes that cost a
// JSON reader the most, and prints the time each took and whether it was taken. Every answer of the
// service passes through this reader on the main thread, so none of them may take long.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "http/http_request.h"
#include "web/web_answer.h"

namespace {

constexpr std::size_t kAnswerBytes = strido::HTTPRequest::kMaxAnswerBytes;

// `item` repeated, comma-separated, inside a list under "inserted" until the body is 16 MiB.
std::string listOf(const std::string& item) {
    std::string body = R"({"found":1,"inserted":[)";
    body.reserve(kAnswerBytes);
    while (body.size() + item.size() + 3 < kAnswerBytes) body += item + ",";
    body.back() = ']';
    return body + "}";
}

struct Shape {
    const char* name;
    std::function<std::string()> make;
};

}  // namespace

int main() {
    const std::vector<Shape> shapes = {
        {"empty objects in one list", [] { return listOf("{}"); }},
        {"numbers in one list", [] { return listOf("1"); }},
        {"long texts in one list, all taken", [] { return listOf('"' + std::string(1100, 'x') + '"'); }},
        {"one text field", [] { return R"({"number":")" + std::string(kAnswerBytes - 16, 'x') + R"("})"; }},
        {"upload answer and white space", [] {
             std::string body = R"({"found":2,"inserted":[{"actionUrl":"https://a.example/1"}]})";
             return body + std::string(kAnswerBytes - body.size(), ' ');
         }},
        {"lists nested to the limit, repeated", [] {
             const std::string nested = std::string(strido::WebAnswer::kMaxDepth - 2, '[') +
                                        std::string(strido::WebAnswer::kMaxDepth - 2, ']');
             return listOf(nested);
         }},
    };
    std::printf("%-38s %10s %8s %s\n", "answer of 16 MiB", "bytes", "ms", "taken");
    for (const Shape& shape : shapes) {
        const std::string body = shape.make();
        const auto start = std::chrono::steady_clock::now();
        const strido::WebAnswer answer(body);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-38s %10zu %8.1f %s\n", shape.name, body.size(), ms, answer.isObject() ? "yes" : "no");
    }
    return 0;
}
