// The deploy commands: a managed site of the service, the user's own Fly.io account, and the
// Fly.io account commands.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "commands/deploy.hpp"
#include "commands/deploy_jobs.hpp"
#include "commands/projects.hpp"
#include "commands/registry.hpp"
#include "service/service_client.hpp"
#include "service/tool_paths.hpp"
#include "utils/json_util.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "utils/try.hpp"

namespace zorvik::deploy {

namespace {

// Wraps a transport-level failure; the service's refusals go through `refused_answer` instead.
DeployError network_error(std::string_view reason) {
    return DeployError(DeployError::NetworkError, fmt::format("Failed to connect: {}", reason));
}

// The project fields a deploy needs, copied out of the store record so that nothing refers into
// the loaded file once the call returns.
struct DeployProject {
    AgentTemplate template_ = AgentTemplate::Claude;
    std::string path;
    std::optional<std::string> deployed_slug;
    std::optional<DeployKind> deployed_kind;
};

// A missing projects file gets its own "Projects file not found" text before any load is tried; a
// failure to check for the file is treated the same way. An unknown id answers "Project not
// found".
std::expected<DeployProject, DeployError> load_project_for_deploy(const Context& ctx,
                                                                  std::string_view project_id) {
    auto file_path = projects_file_path(ctx);
    if (!file_path) return std::unexpected(server_error(file_path.error().message));
    std::error_code ec;
    if (!fs::exists(*file_path, ec))
        return std::unexpected(server_error("Projects file not found"));
    // The store's read and parse failures carry the texts this command answers with.
    auto file = load_projects(ctx);
    if (!file) return std::unexpected(server_error(file.error().message));
    const Project* p = file->find(project_id);
    if (!p) return std::unexpected(server_error("Project not found"));
    return DeployProject{p->template_, p->path, p->deployed_slug, p->deployed_kind};
}

// Checks only that something exists at the flyctl path; whether it runs is found out when it is
// first run.
std::expected<fs::path, DeployError> require_flyctl(const Context& ctx) {
    fs::path flyctl = flyctl_binary_path(ctx.paths);
    std::error_code ec;
    if (!fs::exists(flyctl, ec))
        return std::unexpected(server_error("flyctl not installed. Please run setup first."));
    return flyctl;
}

std::expected<fs::path, DeployError> deploy_tools_dir(const Context& ctx) {
    auto tools = tools_dir(ctx.paths);
    if (!tools) return std::unexpected(server_error(tools.error().message));
    return *tools;
}

// ko is looked up inside the tools directory, so a failure to locate that directory is reported
// before the ko check.
std::expected<fs::path, DeployError> require_ko(const Context& ctx) {
    auto tools = TRY(deploy_tools_dir(ctx));
    fs::path ko = ko_binary_path(tools);
    std::error_code ec;
    if (!fs::exists(ko, ec))
        return std::unexpected(server_error("ko not installed. Please run setup first."));
    return ko;
}

// What both kinds of deploy need before they touch anything: the project and the tools.
struct DeployInputs {
    DeployProject project;
    fs::path flyctl;
    fs::path ko;
    fs::path tools;
};

// Checks run in this order: project, flyctl, ko, tools directory. The first failure is the answer,
// and nothing is changed on disk before all four succeed.
std::expected<DeployInputs, DeployError> deploy_inputs(const Context& ctx,
                                                       std::string_view project_id) {
    auto project = TRY(load_project_for_deploy(ctx, project_id));
    auto flyctl = TRY(require_flyctl(ctx));
    auto ko = TRY(require_ko(ctx));
    auto tools = TRY(deploy_tools_dir(ctx));
    return DeployInputs{std::move(project), std::move(flyctl), std::move(ko), std::move(tools)};
}

// Clears the project's link; failures are ignored, the caller answers on its own terms.
void clear_deployed_slug(const Context& ctx, const std::string& project_id) {
    (void)unlink_project(ctx, project_id);
}

// Environment values cannot carry a NUL; refuse rather than pass a cut-short token.
std::expected<void, DeployError> check_env_value(std::string_view value) {
    if (value.find('\0') != std::string_view::npos)
        return std::unexpected(server_error("Deploy token contains a NUL byte"));
    return {};
}

// `max_machines` starts at 1 for an answer that gives none; below 2 it makes `deploy_script`
// receive `ha_false` as true.
struct DeployTarget {
    std::string deploy_token;
    std::string app_name;
    std::string slug;
    std::optional<std::string> machine_id;
    std::optional<std::string> volume_id;
    std::uint32_t max_machines = 1;
};

// Gives nullopt for a non-object, a missing key, or a member that is not a string, JSON null
// included.
std::optional<std::string> string_member(const json& obj, std::string_view key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A failed answer of a deploy call: logged with its status and body, then mapped.
DeployError refused_answer(const HttpResponse& response, std::string_view what) {
    // The body is logged and then handed to `deploy_error_from_status` together with the status,
    // which picks the error kind.
    json body = failed_answer_body(response);
    log::error(kLogTarget, "{}: status={}, body={}", what, status_line(response.status),
               dump_json(body));
    return deploy_error_from_status(static_cast<std::uint16_t>(response.status), std::move(body));
}

// Outcome of the deploy-token request: a target, or nullopt when the site is gone.
std::expected<std::optional<DeployTarget>, DeployError> fetch_deploy_token(
    const Context& ctx, const std::string& session_token, const std::string& project_id,
    const std::string& deployed_slug, std::optional<DeployKind> kind) {
    // A request that cannot even be built is reported as a network error, just like a send
    // failure.
    auto request = deploy_token_request(ctx.settings, session_token, deployed_slug);
    if (!request) return std::unexpected(network_error(request.error()));
    auto response = send_api_request(*request);
    if (!response) return std::unexpected(network_error(response.error()));
    // A 404 answers nullopt, and `deploy_project` then creates a new workspace under the slug it
    // was given.
    if (response->status == 404) {
        log::warn(kLogTarget,
                  "Deploy: workspace '{}' no longer exists (404), clearing link and re-creating",
                  log::escape_control(deployed_slug));
        // A link of unknown kind may name an own-account app: it is replaced only by success.
        if (kind == DeployKind::Managed) clear_deployed_slug(ctx, project_id);
        return std::optional<DeployTarget>();
    }
    if (!response->success())
        return std::unexpected(refused_answer(*response, "Deploy token fetch failed"));
    auto record = parse_json_strict(response->body);
    if (!record)
        return std::unexpected(
            server_error(fmt::format("Failed to parse response: {}", record.error())));
    DeployTarget target;
    auto token = string_member(*record, "deployToken");
    if (!token) return std::unexpected(server_error("No deploy token in response"));
    target.deploy_token = *token;
    // Without `appName` the app is named from the link, e.g. slug "blog" gives "zorvik-blog".
    target.app_name =
        string_member(*record, "appName").value_or(fmt::format("zorvik-{}", deployed_slug));
    target.slug = deployed_slug;
    target.machine_id = string_member(*record, "machineId");
    target.volume_id = string_member(*record, "volumeId");
    // Only an unsigned number is taken, cut to its low 32 bits: 4294967298 becomes 2. A negative,
    // fractional or string value keeps the default of 1.
    if (auto it = record->find("maxMachines"); it != record->end() && it->is_number_unsigned()) {
        target.max_machines = static_cast<std::uint32_t>(it->get<std::uint64_t>() & 0xffffffffu);
    }
    log::info(kLogTarget, "Deploy: reusing workspace {} (app: {}, machine: {})",
              log::escape_control(deployed_slug), log::escape_control(target.app_name),
              log::escape_control(target.machine_id.value_or("<none>")));
    return std::optional<DeployTarget>(std::move(target));
}

// The creation answer, read strictly: required id and slug, typed optionals, unknown members
// ignored (duplicates are refused by the parser).
std::expected<DeployTarget, std::string> read_deploy_response(const json& body) {
    // Validation happens before a target is built: `id` and `slug` must be strings, the listed
    // optional members must be strings or null, and the machine counts must be null or fit in 32
    // bits.
    if (!body.is_object()) return std::unexpected(std::string("expected an object"));
    for (const char* key : {"id", "slug"}) {
        auto it = body.find(key);
        if (it == body.end()) return std::unexpected(fmt::format("missing field `{}`", key));
        if (!it->is_string())
            return std::unexpected(fmt::format("invalid type for `{}`: expected a string", key));
    }
    for (const char* key : {"appName", "machineId", "volumeId", "region", "machineState",
                            "template", "name", "machineToken", "deployToken"}) {
        auto it = body.find(key);
        if (it != body.end() && !it->is_string() && !it->is_null()) {
            return std::unexpected(fmt::format("invalid type for `{}`: expected a string", key));
        }
    }
    for (const char* key : {"minMachines", "maxMachines"}) {
        auto it = body.find(key);
        if (it == body.end() || it->is_null()) continue;
        // Unlike the token answer, an out-of-range count is refused here rather than truncated:
        // 4294967296 is an error.
        if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xffffffffu) {
            return std::unexpected(fmt::format("invalid type for `{}`: expected a u32", key));
        }
    }
    DeployTarget target;
    target.slug = body["slug"].get<std::string>();
    // The slug becomes a host name in links and notices: nothing else is taken from the service.
    if (!is_dns_label(target.slug))
        return std::unexpected(fmt::format(
            "invalid value for `slug`: expected a DNS label (a-z, 0-9 and \"-\"), got \"{}\"",
            log::escape_control(target.slug)));
    // A missing deploy token becomes an empty string here; `create_workspace` checks for its
    // presence separately.
    target.deploy_token = string_member(body, "deployToken").value_or("");
    auto app = string_member(body, "appName");
    target.app_name = app.value_or(fmt::format("zorvik-{}", target.slug));
    target.machine_id = string_member(body, "machineId");
    target.volume_id = string_member(body, "volumeId");
    // This cast keeps the whole value, because the range check above has already refused anything
    // that does not fit in 32 bits.
    if (auto it = body.find("maxMachines"); it != body.end() && !it->is_null()) {
        target.max_machines = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    }
    return target;
}

std::expected<DeployTarget, DeployError> create_workspace(const Context& ctx,
                                                          const std::string& session_token,
                                                          const std::string& name,
                                                          AgentTemplate template_) {
    // Every new workspace is requested in the fixed region "iad", with the project's template
    // given as its name.
    auto request =
        create_workspace_request(ctx.settings, session_token, name, "iad", to_string(template_));
    auto response = send_api_request(request);
    if (!response) return std::unexpected(network_error(response.error()));
    if (!response->success()) return std::unexpected(refused_answer(*response, "Deploy failed"));
    auto parsed = parse_json_strict(response->body);
    if (!parsed)
        return std::unexpected(
            server_error(fmt::format("Failed to parse response: {}", parsed.error())));
    // Past a success status the service has made a workspace; an answer that cannot be used
    // names it, so the person can delete it.
    auto left_behind = [&](std::string what) {
        if (auto id = string_member(*parsed, "id")) {
            auto slug = string_member(*parsed, "slug");
            what += fmt::format(
                "; the service created workspace '{}'{}, which was not deployed to: delete it in "
                "the cloud workspaces list",
                log::escape_control(*id),
                slug ? fmt::format(" (slug \"{}\")", log::escape_control(*slug)) : "");
        }
        log::error(kLogTarget, "Deploy: {}", what);
        return std::unexpected(server_error(std::move(what)));
    };
    auto target = read_deploy_response(*parsed);
    if (!target) return left_behind(fmt::format("Failed to parse response: {}", target.error()));
    log::info(kLogTarget, "Deploy: workspace created at {}.{} (app: {})",
              log::escape_control(target->slug), ctx.settings.get("SITE_DOMAIN"),
              log::escape_control(string_member(*parsed, "appName").value_or("<none>")));
    // Checked on the raw answer because `read_deploy_response` turns an absent token into an empty
    // string.
    if (!string_member(*parsed, "deployToken")) return left_behind("No deploy token in response");
    // What the deploy hands to flyctl has to be usable as well.
    for (auto usable :
         {check_fly_app_name(target->app_name), check_env_value(target->deploy_token)})
        if (!usable) return left_behind(std::move(usable.error().message));
    return std::move(*target);
}

// Each job id is "deploy-" followed by a fresh random v4 UUID.
std::string new_job_id() { return fmt::format("deploy-{}", new_uuid_v4()); }

std::expected<DeployStartResult, DeployError> deploy_project(const Context& ctx,
                                                             const std::string& project_id,
                                                             const std::string& slug) {
    // The name becomes a host at the service: checked here, before anything is sent.
    if (!is_dns_label(slug)) {
        // Refused before the reservation and before any request, so an invalid name leaves the
        // service and the project untouched.
        return std::unexpected(server_error(fmt::format(
            "The site name '{}' is not valid: it must be a DNS label (a-z, 0-9 and \"-\", at "
            "most 63 characters, no \"-\" at either end); nothing was sent",
            log::escape_control(slug))));
    }
    // Taken first and handed to `start_job` at the end; any early return in between drops it.
    auto reservation = TRY(ProjectReservation::acquire(project_id));
    auto session_token = deploy_auth_token(ctx.paths);
    if (!session_token) return std::unexpected(session_token.error());
    auto inputs = TRY(deploy_inputs(ctx, project_id));
    const auto& [project, flyctl, ko, tools] = inputs;

    // A link made by an own-account deploy names an app in the user's account, not a site.
    const bool linked = project.deployed_slug && project.deployed_kind != DeployKind::Own;
    log::info(kLogTarget, "Deploy: deploying '{}' (template: {}, linked: {})",
              log::escape_control(slug), to_string(project.template_), linked ? "true" : "false");
    // A stored slug that is not a DNS label is refused before it is put into a request.
    if (linked && !is_dns_label(*project.deployed_slug)) {
        return std::unexpected(server_error(
            fmt::format("The project's site name '{}' is not valid; remove the deploy link first",
                        log::escape_control(*project.deployed_slug))));
    }

    std::optional<DeployTarget> target;
    // A linked project first tries to reuse its workspace; when that site is gone (404), the
    // `!target` branch below creates a new one.
    if (linked) {
        auto fetched = TRY(fetch_deploy_token(ctx, *session_token, project_id,
                                              *project.deployed_slug, project.deployed_kind));
        target = std::move(fetched);
    }
    if (!target) {
        auto created = TRY(create_workspace(ctx, *session_token, slug, project.template_));
        target = std::move(created);
    }
    // Repeated for the fetched target, whose app name and token have not been checked yet.
    TRY(check_fly_app_name(target->app_name));
    TRY(check_env_value(target->deploy_token));

    const fs::path dir = project.path;
    // An existing `.ko.yaml` is kept, so one the person has edited survives every deploy.
    if (auto ok = ensure_ko_yaml(dir, ctx.settings.get("BASE_IMAGE_HOST")); !ok)
        return std::unexpected(ok.error());
    const std::string registry_host = ctx.settings.get("FLY_REGISTRY_HOST");
    // From here on, each early return removes this directory, because it holds the registry
    // credential.
    auto docker_dir =
        write_docker_config(ctx.paths.temp_dir(), registry_host, target->deploy_token);
    if (!docker_dir) return std::unexpected(docker_dir.error());

    const std::string job_id = new_job_id();
    const std::string repo = fmt::format("{}/{}", registry_host, target->app_name);
    const std::string image = repo + ":latest";
    if (auto ok = write_fly_toml(dir, target->app_name, target->volume_id); !ok) {
        remove_docker_config(*docker_dir, "Deploy");
        return std::unexpected(ok.error());
    }
    // With the default of one machine, `1 < 2` passes `ha_false` as true; a site allowing two or
    // more machines passes false.
    auto script = deploy_script(ko, flyctl, image, target->app_name, target->max_machines < 2);
    if (!script) {
        remove_docker_config(*docker_dir, "Deploy");
        return std::unexpected(script.error());
    }

    // The tokens travel only in the environment; of the environment, only PATH and GOROOT are
    // logged below.
    Env env = deploy_env(ctx.paths, tools);
    env.set("KO_DOCKER_REPO", repo)
        .set("DOCKER_CONFIG", docker_dir->string())
        .set("FLY_API_TOKEN", target->deploy_token);
    log::info(kLogTarget, "Deploy: script =\n{}", *script);
    log::info(kLogTarget, "Deploy: PATH = {}", env.get("PATH").value_or(""));
    log::info(kLogTarget, "Deploy: cwd = {}", dir.string());
    log::info(kLogTarget, "Deploy: GOROOT = {}", env.get("GOROOT").value_or(""));
    log::info(kLogTarget, "Deploy: DOCKER_CONFIG = {}", docker_dir->string());
    log::info(kLogTarget, "Deploy: ko = {}, flyctl = {}", ko.string(), flyctl.string());

    JobLaunch launch(ctx);
    launch.byof = false;
    launch.job_id = job_id;
    launch.slug = target->slug;
    launch.app_name = target->app_name;
    launch.flyctl = flyctl;
    launch.script = std::move(*script);
    launch.cwd = dir;
    launch.env = std::move(env);
    launch.docker_config_dir = *docker_dir;
    launch.deploy_token = target->deploy_token;
    launch.session_token = *session_token;
    // Tells the job whether the service already reported a machine for this workspace.
    launch.had_machine_id = target->machine_id.has_value();
    // The registry credential is the deploy token in Base64: a tool that prints its
    // configuration must not leak it either.
    launch.secrets = {target->deploy_token, *session_token,
                      registry_credential(target->deploy_token)};
    if (auto ok = start_job(std::move(reservation), std::move(launch)); !ok)
        return std::unexpected(ok.error());
    // The answer gives the job id, which the interface follows, and the slug actually deployed to,
    // which may differ from the one requested.
    return DeployStartResult{job_id, target->slug};
}

// Runs flyctl directly with each argument as its own argv entry, with no shell, and captures its
// output and exit status.
std::expected<Output, std::string> run_flyctl(const fs::path& flyctl,
                                              std::vector<std::string> args) {
    SpawnOptions opts;
    opts.argv = {flyctl.string()};
    opts.argv.insert(opts.argv.end(), std::make_move_iterator(args.begin()),
                     std::make_move_iterator(args.end()));
    return run_capture(std::move(opts));
}

// Lowers ASCII bytes only; the cast to unsigned char keeps bytes above 0x7F valid for `tolower`.
std::string lower_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::expected<DeployStartResult, DeployError> deploy_project_byof(const Context& ctx,
                                                                  const std::string& project_id,
                                                                  const std::string& app_name_arg) {
    // Reserved and loaded in the same order as the managed deploy; then flyctl must report a
    // signed-in account before any app is named or created.
    auto reservation = TRY(ProjectReservation::acquire(project_id));
    auto inputs = TRY(deploy_inputs(ctx, project_id));
    const auto& [project, flyctl, ko, tools] = inputs;

    auto whoami = run_flyctl(flyctl, {"auth", "whoami"});
    if (!whoami)
        return std::unexpected(
            server_error(fmt::format("Failed to check Fly auth: {}", whoami.error())));
    if (!whoami->status.success()) {
        return std::unexpected(
            server_error("Not authenticated with Fly.io. Please run 'fly auth login' first."));
    }

    // For example, "My App!" becomes "my-app-" and then "my-app"; "!!!" becomes empty and is
    // refused by the check.
    const std::string name = normalize_app_name(app_name_arg);
    TRY(check_fly_app_name(name));
    // Only a link this kind of deploy made names this user's Fly.io app; one of another or
    // unknown kind (maybe a managed site) is replaced only by success, never cleared here.
    const bool linked = project.deployed_slug && *project.deployed_slug == name &&
                        project.deployed_kind == DeployKind::Own;

    log::info(kLogTarget, "Deploy BYOF: checking if user owns Fly app '{}'", name);
    // A failure to run and a failing status both count as "does not exist".
    auto info = run_flyctl(flyctl, {"apps", "info", name, "--json"});
    const bool exists = info && info->status.success();
    bool created = false;
    // Three cases: the app exists and is reused, linked or not; the app is missing but linked, so
    // the link is cleared and the deploy stops; or the app is missing and not linked, so it is
    // created.
    if (exists) {
        if (!linked)
            log::info(kLogTarget, "Deploy BYOF: user already owns Fly app '{}', reusing", name);
    } else if (linked) {
        log::warn(kLogTarget, "Deploy BYOF: Fly app '{}' no longer exists, clearing link", name);
        clear_deployed_slug(ctx, project_id);
        return std::unexpected(DeployError(
            DeployError::AppNotFound,
            fmt::format("Fly app '{}' no longer exists. Please set up deployment again.", name)));
    } else {
        log::info(kLogTarget, "Deploy BYOF: creating Fly app '{}'", name);
        auto create = run_flyctl(flyctl, {"apps", "create", name, "--org", "personal"});
        if (!create)
            return std::unexpected(
                server_error(fmt::format("Failed to create Fly app: {}", create.error())));
        if (!create->status.success()) {
            std::string err = utf8_lossy(create->err);
            // Matched on lowered text, so the wording of flyctl's message is found whatever its
            // case.
            std::string lowered = lower_ascii(err);
            if (lowered.find("already exists") != std::string::npos ||
                lowered.find("already been taken") != std::string::npos) {
                return std::unexpected(DeployError(
                    DeployError::SlugTaken,
                    fmt::format(
                        "The name '{}' is already taken on Fly.io. Please choose a different name.",
                        name)));
            }
            return std::unexpected(
                server_error(fmt::format("Failed to create Fly app '{}': {}", name, err)));
        }
        created = true;
    }

    const fs::path dir = project.path;
    if (auto ok = ensure_ko_yaml(dir, ctx.settings.get("BASE_IMAGE_HOST")); !ok)
        return std::unexpected(ok.error());
    // Own-account apps are deployed without a volume.
    TRY(write_fly_toml(dir, name, std::nullopt));

    // This token fills the registry credential; the second `auth token` run below supplies
    // FLY_API_TOKEN.
    auto token_run = run_flyctl(flyctl, {"auth", "token"});
    if (!token_run)
        return std::unexpected(
            server_error(fmt::format("Failed to get Fly token: {}", token_run.error())));
    if (!token_run->status.success()) {
        return std::unexpected(
            server_error("Failed to get Fly auth token. Please run 'fly auth login'."));
    }
    // Decoded leniently and trimmed, so the trailing newline of flyctl's output is not part of the
    // token.
    const std::string registry_token(trim(utf8_lossy(token_run->out)));
    TRY(check_env_value(registry_token));
    const std::string registry_host = ctx.settings.get("FLY_REGISTRY_HOST");
    // Nothing needs removing when this fails, because the directory has not been created.
    auto docker_dir = TRY(write_docker_config(ctx.paths.temp_dir(), registry_host, registry_token));

    const std::string job_id = new_job_id();
    const std::string repo = fmt::format("{}/{}", registry_host, name);
    const std::string image = repo + ":latest";
    // Always `ha_false` true for an own-account app.
    auto script = deploy_script(ko, flyctl, image, name, true);
    if (!script) {
        remove_docker_config(docker_dir, "Deploy BYOF");
        return std::unexpected(script.error());
    }

    auto api_token_run = run_flyctl(flyctl, {"auth", "token"});
    if (!api_token_run) {
        remove_docker_config(docker_dir, "Deploy BYOF");
        return std::unexpected(
            server_error(fmt::format("Failed to get Fly token: {}", api_token_run.error())));
    }
    const std::string api_token(trim(utf8_lossy(api_token_run->out)));
    if (auto ok = check_env_value(api_token); !ok) {
        remove_docker_config(docker_dir, "Deploy BYOF");
        return std::unexpected(ok.error());
    }

    Env env = deploy_env(ctx.paths, tools);
    env.set("KO_DOCKER_REPO", repo)
        .set("DOCKER_CONFIG", docker_dir.string())
        .set("FLY_API_TOKEN", api_token);
    log::info(kLogTarget, "Deploy BYOF: script =\n{}", *script);
    log::info(kLogTarget, "Deploy BYOF: cwd = {}", dir.string());

    JobLaunch launch(ctx);
    launch.byof = true;
    launch.job_id = job_id;
    launch.slug = name;
    launch.app_name = name;
    launch.flyctl = flyctl;
    launch.script = std::move(*script);
    launch.cwd = dir;
    launch.env = std::move(env);
    launch.docker_config_dir = docker_dir;
    // Tells the job whether this deploy created the Fly.io app.
    launch.created_app = created;
    // The credential is added because it is the registry token in Base64 and would otherwise
    // appear in plain form in a printed configuration.
    launch.secrets = {registry_token, api_token, registry_credential(registry_token)};
    if (auto ok = start_job(std::move(reservation), std::move(launch)); !ok)
        return std::unexpected(ok.error());
    return DeployStartResult{job_id, name};
}

// A missing or unrunnable flyctl is an error; otherwise the answer is whether `auth whoami` exits
// successfully.
std::expected<bool, DeployError> fly_auth_status(const Context& ctx) {
    auto flyctl = require_flyctl(ctx);
    if (!flyctl) return std::unexpected(flyctl.error());
    auto run = run_flyctl(*flyctl, {"auth", "whoami"});
    if (!run)
        return std::unexpected(
            server_error(fmt::format("Failed to run flyctl auth whoami: {}", run.error())));
    return run->status.success();
}

// The child inherits the app's own streams so that flyctl's interactive login can use them; the
// call blocks until flyctl exits.
std::expected<bool, DeployError> fly_auth_login(const Context& ctx) {
    auto flyctl = require_flyctl(ctx);
    if (!flyctl) return std::unexpected(flyctl.error());
    SpawnOptions opts;
    opts.argv = {flyctl->string(), "auth", "login"};
    opts.in = Stdio::Inherit;
    opts.out = Stdio::Inherit;
    opts.err = Stdio::Inherit;
    auto child = spawn(opts);
    if (!child)
        return std::unexpected(
            server_error(fmt::format("Failed to run flyctl auth login: {}", child.error())));
    return child->wait().success();
}

std::expected<void, DeployError> remove_byof_deploy(const Context& ctx,
                                                    const std::string& project_id,
                                                    const std::string& app_name) {
    // All three checks come before the destroy: the tool exists, the name cannot be read as an
    // option, and the project's link is recorded as an own-account app.
    auto flyctl = TRY(require_flyctl(ctx));
    TRY(check_fly_app_name(app_name));
    TRY(check_link_kind(ctx, project_id, DeployKind::Own));
    log::info(kLogTarget, "Remove BYOF deploy: destroying Fly app '{}'",
              log::escape_control(app_name));
    // `--yes` answers flyctl's confirmation, since nobody is at a prompt.
    auto run = run_flyctl(flyctl, {"apps", "destroy", app_name, "--yes"});
    if (!run)
        return std::unexpected(
            server_error(fmt::format("Failed to destroy Fly app: {}", run.error())));
    if (!run->status.success()) {
        std::string err = utf8_lossy(run->err);
        // An error output saying the app cannot be found counts as already destroyed, so the link
        // is still cleared.
        if (err.find("Could not find") == std::string::npos &&
            err.find("not found") == std::string::npos) {
            return std::unexpected(
                server_error(fmt::format("Failed to destroy Fly app '{}': {}", app_name, err)));
        }
    }
    // By this point the app is gone; a failure to save the cleared link is still the answer.
    if (auto unlinked = unlink_project(ctx, project_id); !unlinked)
        return std::unexpected(unlinked.error());
    log::info(kLogTarget, "Remove BYOF deploy: cleared deployed_slug for project '{}'",
              log::escape_control(project_id));
    return {};
}

}  // namespace

}  // namespace zorvik::deploy

namespace zorvik {

void register_deploy_commands(Dispatcher& d) {
    using namespace deploy;
    // The argument names are camelCase and each is read as text.
    d.bind("deploy_project", [](const Context& ctx, const Args& a) {
        return to_reply(deploy_project(ctx, a.text("projectId"), a.text("slug")));
    });
    d.bind("deploy_project_byof", [](const Context& ctx, const Args& a) {
        return to_reply(deploy_project_byof(ctx, a.text("projectId"), a.text("appName")));
    });
    d.bind("fly_auth_status",
           [](const Context& ctx, const Args&) { return to_reply(fly_auth_status(ctx)); });
    d.bind("fly_auth_login",
           [](const Context& ctx, const Args&) { return to_reply(fly_auth_login(ctx)); });
    d.bind("remove_byof_deploy", [](const Context& ctx, const Args& a) {
        return to_reply(remove_byof_deploy(ctx, a.text("projectId"), a.text("appName")));
    });
}

}  // namespace zorvik
