/*
 * Registers public test-control routes. A test client can use them to inject a failure for a
 * method and path, to read and clear the service's request log, and to set or switch off the
 * scenario the analyzer follows. Each route reads its JSON body, fills in defaults, and answers
 * with no content, except the log read.
 */
#include "control.h"

#include "analysis.h"
#include "service.h"

namespace kservice {

namespace {
AnalysisScenario::Package packageFault(const std::string &name)
{
    using Package = AnalysisScenario::Package;
    // Maps the package names a test may send onto package faults; any other name is refused with
    // badRequest, which names it.
    static const std::map<std::string, Package> names = {
        {"good", Package::Good},
        {"missing", Package::Missing},
        {"not_zip", Package::NotZip},
        {"wrong_password", Package::WrongPassword},
        {"outside_folder", Package::OutsideFolder}};
    const auto found = names.find(name);
    if (found == names.end())
        throw badRequest("unknown package fault " + name);
    return found->second;
}
} // namespace

void addControlRouteTable(Service &service)
{
    service.route("POST", "/test-control/failures/", Access::Public, [](Call &call) {
        const json &body = call.body();
        InjectedFailure failure;
        // Fields left out default to no status, no delay and no drop; only method and path are
        // required.
        failure.status = static_cast<int>(optInt(body, "status").value_or(0));
        failure.delayMs = static_cast<int>(optInt(body, "delay_ms").value_or(0));
        failure.drop = optBool(body, "drop").value_or(false);
        call.service.injectFailure(requireString(body, "method"), requireString(body, "path"),
                                   failure);
        call.replyNoContent();
    });
    service.route("DELETE", "/test-control/failures/", Access::Public, [](Call &call) {
        call.service.clearFailures();
        call.replyNoContent();
    });
    service.route("GET", "/test-control/requests/", Access::Public, [](Call &call) {
        json list = json::array();
        // Each logged request becomes one JSON object, in the order requestLog gives them.
        for (const LoggedRequest &entry : call.service.requestLog())
            list.push_back(json{{"method", entry.method},
                                {"path", entry.path},
                                {"query", entry.query},
                                {"headers", entry.headers},
                                {"body", entry.body}});
        call.reply(200, list);
    });
    service.route("DELETE", "/test-control/requests/", Access::Public, [](Call &call) {
        call.service.clearRequestLog();
        call.replyNoContent();
    });
    service.route("PUT", "/test-control/analysis-scenario/", Access::Public, [](Call &call) {
        const json &body = call.body();
        // off set to true clears the scenario and ignores every other field.
        if (optBool(body, "off").value_or(false)) {
            call.service.analyzer().setScenario(std::nullopt);
            call.replyNoContent();
            return;
        }
        AnalysisScenario scenario;
        // Defaults: ready after 1 poll, no failing polls, problems_after_polls of -1, and a good
        // package.
        scenario.readyAfterPolls = static_cast<int>(optInt(body, "ready_after_polls").value_or(1));
        scenario.failingPolls = static_cast<int>(optInt(body, "failing_polls").value_or(0));
        scenario.problemsAfterPolls =
            static_cast<int>(optInt(body, "problems_after_polls").value_or(-1));
        scenario.package = packageFault(optString(body, "package").value_or("good"));
        call.service.analyzer().setScenario(scenario);
        call.replyNoContent();
    });
}

} // namespace kservice
