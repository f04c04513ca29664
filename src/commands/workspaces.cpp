/*
 * Sends the workspace commands to the remote service and turns its answers into typed errors. Each
 * command first reads an auth token, builds a request and sends it. A connection failure becomes a
 * NetworkError and a non-success status becomes an error chosen from that status. start, stop and
 * delete share workspace_action through a request-builder function pointer. remove_managed_deploy
 * runs its own list, match and delete sequence with DeployError results, and unlinks the project
 * only after any deletion it attempted has succeeded or answered 404.
 */
#include "commands/workspaces.hpp"

#include <vector>

#include "commands/deploy.hpp"
#include "commands/registry.hpp"
#include "service/service_client.hpp"
#include "types/workspace.hpp"
#include "utils/json_util.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "utils/try.hpp"

namespace zorvik {

namespace {

constexpr std::string_view kLogTarget = "zorvik_lib::commands::workspaces";

// Narrows the service's status to the 16-bit value workspace_error_from_status takes; an ordinary
// status such as 404 passes through unchanged.
std::uint16_t status16(long status) { return static_cast<std::uint16_t>(status); }

// Two failure layers: the transport error text goes into a NetworkError, while a non-success
// answer is mapped by status with the failure body attached. On success the whole response is
// moved out for the caller to parse.
std::expected<HttpResponse, WorkspaceError> send_workspace_request(const ApiRequest& request) {
    auto response = send_api_request(request);
    if (!response) {
        return std::unexpected(
            WorkspaceError(WorkspaceError::NetworkError, "Failed to connect: " + response.error()));
    }
    if (!response->success()) {
        return std::unexpected(
            workspace_error_from_status(status16(response->status), failed_answer_body(*response)));
    }
    return std::move(*response);
}

std::expected<std::vector<Workspace>, WorkspaceError> list_workspaces(const Context& ctx) {
    // TRY returns at once when no token can be read, so nothing is sent without one.
    auto token = TRY(workspace_auth_token(ctx.paths));
    auto response = send_workspace_request(list_workspaces_request(ctx.settings, token));
    if (!response) return std::unexpected(response.error());
    auto list = parse_workspace_list(response->body);
    // A body that does not parse as a workspace list is reported as a ServerError, not a
    // NetworkError, since the service did answer.
    if (!list) {
        return std::unexpected(WorkspaceError(WorkspaceError::ServerError,
                                              "Failed to parse response: " + list.error()));
    }
    // The slug check only logs, with control characters escaped; every parsed workspace is still
    // returned.
    for (const Workspace& w : *list) {
        if (!is_dns_label(w.slug))
            log::warn(kLogTarget, "Workspace '{}' has a slug that is no DNS label: \"{}\"",
                      log::escape_control(w.id), log::escape_control(w.slug));
    }
    return std::move(*list);
}

using MemberRequest = std::expected<ApiRequest, std::string> (*)(const Settings&, std::string_view,
                                                                 std::string_view);

// start, stop and delete: one request whose answer is dropped unread.
std::expected<void, WorkspaceError> workspace_action(const Context& ctx, MemberRequest build,
                                                     std::string_view id) {
    // The token is read before the request is built, so a missing token is reported ahead of an
    // empty id.
    auto token = TRY(workspace_auth_token(ctx.paths));
    auto request = build(ctx.settings, token, id);
    // An empty id names no workspace; sending it would address the whole collection.
    if (!request) return std::unexpected(WorkspaceError(WorkspaceError::NotFound));
    auto response = send_workspace_request(*request);
    if (!response) return std::unexpected(response.error());
    return {};
}

}  // namespace

std::expected<void, DeployError> remove_managed_deploy(const Context& ctx,
                                                       std::string_view project_id,
                                                       std::string_view slug) {
    // Both the token and the link kind are checked before any network call, so a project not
    // linked as Managed fails without touching the service.
    auto token = TRY(deploy_auth_token(ctx.paths));
    TRY(deploy::check_link_kind(ctx, project_id, DeployKind::Managed));
    log::info(deploy::kLogTarget, "Remove managed deploy: looking up workspace for slug '{}'",
              log::escape_control(slug));

    // Sent directly rather than through send_workspace_request, because failures here must be
    // DeployErrors; any non-success status is a server error.
    auto listed = send_api_request(list_workspaces_request(ctx.settings, token));
    if (!listed)
        return std::unexpected(
            DeployError(DeployError::NetworkError, "Failed to connect: " + listed.error()));
    if (!listed->success())
        return std::unexpected(deploy::server_error("Failed to list workspaces"));
    // Read as raw JSON rather than through parse_workspace_list, so an element that is not an
    // object or lacks a string slug is skipped instead of failing the whole list. The first
    // matching slug wins.
    auto list = parse_json_strict(listed->body);
    if (!list)
        return std::unexpected(deploy::server_error("Failed to parse workspaces: " + list.error()));
    if (!list->is_array())
        return std::unexpected(
            deploy::server_error("Failed to parse workspaces: expected an array"));

    const json* match = nullptr;
    for (const auto& element : *list) {
        if (!element.is_object()) continue;
        auto it = element.find("slug");
        if (it != element.end() && it->is_string() && it->get_ref<const std::string&>() == slug) {
            match = &element;
            break;
        }
    }
    // With no match, or a match without a string id, no deletion is attempted and the code goes
    // straight to unlinking.
    if (match) {
        auto id = match->find("id");
        if (id != match->end() && id->is_string()) {
            const auto& workspace_id = id->get_ref<const std::string&>();
            auto request = delete_workspace_request(ctx.settings, token, workspace_id);
            // An empty id from the service must not turn into a DELETE of the collection.
            if (!request)
                return std::unexpected(
                    deploy::server_error("Failed to delete workspace: " + request.error()));
            log::info(deploy::kLogTarget,
                      "Remove managed deploy: deleting workspace '{}' (slug: {})",
                      log::escape_control(workspace_id), log::escape_control(slug));
            auto deleted = send_api_request(*request);
            if (!deleted) {
                return std::unexpected(DeployError(DeployError::NetworkError,
                                                   "Failed to connect: " + deleted.error()));
            }
            // A 404 means the workspace is already gone, so it is treated like success.
            if (!deleted->success() && deleted->status != 404) {
                return std::unexpected(deploy::server_error(fmt::format(
                    "Failed to delete workspace (status {})", status_line(deleted->status))));
            }
        }
    }

    // Unlinking comes last: when the deletion fails, the function has already returned and the
    // project keeps its link.
    if (auto unlinked = deploy::unlink_project(ctx, project_id); !unlinked)
        return std::unexpected(unlinked.error());
    log::info(deploy::kLogTarget, "Remove managed deploy: cleared deployed_slug for project '{}'",
              log::escape_control(project_id));
    return {};
}

void register_workspaces_commands(Dispatcher& d) {
    d.bind("list_workspaces",
           [](const Context& ctx, const Args&) { return to_reply(list_workspaces(ctx)); });
    d.bind("start_workspace", [](const Context& ctx, const Args& args) {
        return to_reply(workspace_action(ctx, start_workspace_request, args.text("id")));
    });
    d.bind("stop_workspace", [](const Context& ctx, const Args& args) {
        return to_reply(workspace_action(ctx, stop_workspace_request, args.text("id")));
    });
    d.bind("delete_workspace", [](const Context& ctx, const Args& args) {
        return to_reply(workspace_action(ctx, delete_workspace_request, args.text("id")));
    });
    d.bind("remove_managed_deploy", [](const Context& ctx, const Args& args) {
        return to_reply(remove_managed_deploy(ctx, args.text("projectId"), args.text("slug")));
    });
}

}  // namespace zorvik
