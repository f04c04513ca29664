// Answers of the web service. Input: one byte that picks the answer's kind, then the kind's
// fields separated by NUL: the workspace list; a refused answer (status, body); an answer's
// text (content type, body).
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "service/service_client.hpp"
#include "types/errors.hpp"
#include "types/workspace.hpp"
#include "utils/json_util.hpp"
#include "utils/text.hpp"

using namespace zorvik;
using zorvik::fuzz::check;

namespace {

// Whether the content type may name the Latin-1 charset, which re-encodes the body.
bool may_be_latin1(std::string_view content_type) {
    std::string ct(content_type);
    for (char& c : ct) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ct.find("latin") != std::string::npos || ct.find("8859-1") != std::string::npos;
}

void workspace_list(std::string_view body) {
    auto list = parse_workspace_list(body);
    if (!list) return;
    std::string text = dump_json(json(*list));
    auto again = parse_workspace_list(text);
    check(again.has_value() && *again == *list, "a workspace list round-trips", text);
}

// The error reaches the page as JSON; whatever the body, it is an object with a text message.
template <typename E>
void check_error(const E& e, const json& body) {
    auto j = parse_json_strict(dump_json(error_to_json(e)));
    check(j && j->is_object() && (*j)["type"].is_string(), "a mapped error is a typed object");
    if (E::has_message(e.kind)) {
        check(is_valid_utf8(e.message), "an error message is UTF-8 text", dump_json(body));
    }
}

void refused_answer(std::string_view status_text, std::string_view body) {
    HttpResponse response;
    response.status = parse_u32(status_text).value_or(500);
    response.body = std::string(body);
    json parsed = failed_answer_body(response);
    check(!parsed.is_discarded(), "a refused answer's body is a value");
    auto status = static_cast<std::uint16_t>(response.status);
    check_error(workspace_error_from_status(status, parsed), parsed);
    check_error(deploy_error_from_status(status, parsed), parsed);
    (void)status_line(response.status);
}

void answer_text(std::string_view content_type, std::string_view body) {
    HttpResponse response;
    response.headers.emplace_back("content-type", std::string(content_type));
    response.body = std::string(body);
    std::string text = body_text(response);
    check(is_valid_utf8(text), "an answer's text is UTF-8", text);
    bool latin1 = may_be_latin1(content_type);
    if (!latin1 && is_valid_utf8(body))
        check(text == body, "a UTF-8 body is passed on unchanged", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto fields = fuzz::split(fuzz::text_of(data + 1, size - 1), '\0');
    switch (data[0] % 3) {
        case 0:
            workspace_list(fuzz::text_of(data + 1, size - 1));
            break;
        case 1:
            refused_answer(fields[0], fields.size() > 1 ? fields[1] : "");
            break;
        case 2:
            answer_text(fields[0], fields.size() > 1 ? fields[1] : "");
            break;
    }
    return 0;
}
