/*
 * Carries a command request from the registry to its answer. dispatch_command finds the entry by
 * its exact name and posts a task on the command pool that calls run_command and hands the
 * resulting CommandReply to the resolver. run_command builds a CommandArgs view of the request,
 * runs the body, and turns its Json or Bytes result, or any exception it throws, into that reply.
 * CommandArgs parses a JSON body once and records keys repeated inside each argument, so lookup
 * can refuse those arguments.
 */
#include "platform/command_registry.hpp"

#include <fmt/format.h>

#include "platform/app_services.hpp"
#include "lib/guarded.hpp"
#include "lib/log.hpp"

namespace tessaline {

CommandReply CommandReply::of_json(const Json& v) {
    CommandReply r;
    r.kind = Kind::json;
    r.json_text = to_compact(v);
    return r;
}

CommandReply CommandReply::of_bytes(Bytes b) {
    CommandReply r;
    r.kind = Kind::bytes;
    r.bytes = std::move(b);
    return r;
}

CommandReply CommandReply::of_error(std::string text) {
    CommandReply r;
    r.kind = Kind::error;
    r.error = std::move(text);
    return r;
}

CommandArgs::CommandArgs(const CommandRequest& request) : m_request(request) {
    if (auto* args = std::get_if<Json>(&request.payload)) {
        m_args = args;
    } else if (auto* body = std::get_if<JsonBody>(&request.payload)) {
        // The body comes from the page. Two readers could take a key given twice for two
        // different values, so the key is noted under the argument it lies in and that argument
        // is refused when the body asks for it; arguments the command does not take stay ignored.
        auto note = [this](const JsonPath& where, const std::string& key) {
            // A key at the top level is itself the argument; deeper in the body, the first step of
            // the path names the argument. For {"opt":{"x":1,"x":2}} the note is made under "opt"
            // for key "x".
            const std::string& argument = where.empty() ? key : where.front().key;
            // try_emplace keeps only the first repeated key per argument. Repeats on a path whose
            // first step is in an array are not noted.
            if (where.empty() || !where.front().in_array) m_repeated.try_emplace(argument, key);
        };
        try {
            // An empty body becomes an empty object, so each lookup reports a missing key rather
            // than a parse error.
            m_parsed = body->text.empty() ? Json::object() : parse_json(body->text, note);
        } catch (const JsonReadError& e) {
            throw Error(fmt::format("invalid JSON request body: {}", e.what()));
        }
        m_args = &m_parsed;
    }
}

const Json& CommandArgs::lookup(const std::string& key) const {
    // m_args stays null only for a RawBody payload.
    if (!m_args)
        throw_invalid(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                       m_request.name, key));
    if (m_args->is_object()) {
        auto it = m_args->find(key);
        if (it != m_args->end()) {
            // The duplicate check runs only once the key is found, so a repeat inside an argument
            // the command never reads never fails it. In the example above, lookup("opt") throws
            // "duplicate field `x`".
            if (auto repeated = m_repeated.find(key); repeated != m_repeated.end())
                throw_invalid(key, fmt::format("duplicate field `{}`", repeated->second));
            return *it;
        }
    }
    // Arguments that are not an object, such as a JSON array, report every key as missing.
    throw_invalid(key, fmt::format("command {} missing required key {}", m_request.name, key));
}

const RawBody& CommandArgs::raw_body(const std::string& key) const {
    if (auto* raw = std::get_if<RawBody>(&m_request.payload)) return *raw;
    throw_invalid(key, fmt::format("command {} expected a raw request body", m_request.name));
}

void CommandArgs::throw_invalid(const std::string& key, const std::string& reason) const {
    throw Error(fmt::format("invalid args `{}` for command `{}`: {}", key, m_request.name, reason));
}

void CommandRegistry::add(std::string name, std::vector<std::string> keys, CommandBody body) {
    auto key = name;
    // The key is copied before name is moved. Adding a name again replaces its earlier entry.
    m_entries[key] = CommandEntry{std::move(name), std::move(keys), std::move(body)};
}

const CommandEntry* CommandRegistry::find(const std::string& name) const {
    auto it = m_entries.find(name);
    return it == m_entries.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandRegistry::names() const {
    std::vector<std::string> out;
    // std::map order, so the names come out sorted.
    for (auto& [name, _] : m_entries) out.push_back(name);
    return out;
}

std::string command_not_found_text(const std::string& name) { return fmt::format("Command {} not found", name); }

CommandReply run_command(AppServices& app, const CommandEntry& entry, const CommandRequest& request) {
    try {
        // CommandArgs is built inside the lambda, so an invalid-body Error thrown by its
        // constructor reaches the handlers below.
        CommandResult result = contain_failure([&] { return entry.body(app, CommandArgs(request)); });
        if (auto* bytes = std::get_if<Bytes>(&result)) return CommandReply::of_bytes(std::move(*bytes));
        return CommandReply::of_json(std::get<Json>(result));
    } catch (const Error& e) {
        return CommandReply::of_error(e.what());
    } catch (const std::exception& e) {
        // A broken invariant: the task still answers, so the page never reads it as a success
        // and never waits forever.
        log::error(log::lib, "command {} failed inside: {}", entry.name, e.what());
        return CommandReply::of_error(fmt::format("command {} failed: {}", entry.name, e.what()));
    } catch (...) {
        log::error(log::lib, "command {} failed inside", entry.name);
        return CommandReply::of_error(fmt::format("command {} failed", entry.name));
    }
}

bool dispatch_command(AppServices& app, CommandRequest request, Resolver resolve) {
    const CommandEntry* entry = app.commands().find(request.name);
    // On false no task is posted and resolve is never called.
    if (!entry) return false;
    // app is captured by reference, so AppServices must outlive every posted task.
    app.command_pool().post([&app, entry, request = std::move(request), resolve = std::move(resolve)] {
        resolve(run_command(app, *entry, request));
    });
    return true;
}

}  // namespace tessaline
