/*
 * Serves the analysis-task routes. createTask validates a task and records it. The task then fails
 * at once with missing-statement problems, is computed at once under a test scenario, or is queued
 * with the Analyzer. getTask is polled by the client and counts each poll. Without a scenario it
 * only moves state 0 to 50; under a scenario it plays out the scripted failures, problems and
 * readiness. taskJson renders a task, and getPackage serves the zip that the analysis stored.
 * splitIds parses the semicolon-separated id lists the tasks store.
 */
#include "analysis.h"
#include "analysisreport.h"
#include "records.h"

#include <httplib.h>

namespace kservice {

namespace {
// Problems come in the order their position was written, starting at 0.
json problemsOf(Call &call, const std::string &taskId)
{
    json list = json::array();
    auto q = call.db.query("SELECT problem_code, detail, public, create_time FROM analyze_problems "
                           "WHERE action_id = ? ORDER BY position");
    q.bind(1, taskId);
    while (q.step())
        list.push_back(json{{"problem_code", q.i64(0)},
                            {"detail", q.text(1)},
                            {"public", q.flag(2)},
                            {"create_time", q.text(3)}});
    return list;
}

// Does not check the owner: callers have already made or checked the row. result,
// result_attachment and attachment_password stay blank until state is 100. An unknown id throws
// notFound.
json taskJson(Call &call, const std::string &id)
{
    auto q = call.db.query(
        "SELECT company, period_setting, competitors, chapters, state, result, "
        "attachment_password, create_time, user_id FROM analyze_actions WHERE id = ?");
    q.bind(1, id);
    if (!q.step())
        throw notFound();
    const bool ready = q.i64(4) == 100;
    return json{{"url", call.service.apiUrl() + "analyze-action-list/" + id + "/"},
                {"id", id},
                {"company", q.text(0)},
                {"period_setting", q.text(1)},
                {"competitors", q.text(2)},
                {"chapters", q.text(3)},
                {"state", q.i64(4)},
                {"result", ready ? q.text(5) : std::string()},
                {"result_attachment",
                 ready ? call.service.baseUrl() + "reports/" + id + ".zip" : std::string()},
                {"attachment_password", ready ? q.text(6) : std::string()},
                {"create_time", q.text(7)},
                {"create_user", q.i64(8)},
                {"problems", problemsOf(call, id)}};
}

// Every problem written here is marked public.
void addProblem(Call &call, const std::string &taskId, int position, int code,
                const std::string &detail)
{
    call.db.run("INSERT INTO analyze_problems (action_id, position, problem_code, detail, public, "
                "create_time) "
                "VALUES (?, ?, ?, ?, 1, ?)",
                taskId, position, code, detail, nowIso());
}

// An account keeps its newest failed tasks only, so that tasks that fail at once, however many,
// cannot grow the data file without bound. No one reads an older one: a task is polled only while
// the wizard waits for it.
constexpr int keptFailedTasks = 20;

// The subquery finds the seq of the 20th-newest failed task (OFFSET 19), and older failed ones are
// deleted. With failed tasks at seq 1..25 it returns 6, so 1..5 go. With fewer than 20 it returns
// NULL, the comparison is never true, and nothing is deleted.
void forgetOldFailedTasks(Call &call)
{
    call.db.run("DELETE FROM analyze_actions WHERE user_id = ?1 AND state = 80 AND seq < (SELECT "
                "seq FROM analyze_actions WHERE user_id = ?1 AND state = 80 ORDER BY seq DESC "
                "LIMIT 1 OFFSET ?2)",
                call.caller().id, keptFailedTasks - 1);
}

// chapters must be one character from '0' to '7'. Another user's company, competitor or setting
// gets 404, like a missing one. Competitors are trimmed and de-duplicated by splitIds, up to 20.
// The periods list has the setting's own period first, then its comparers by position.
void createTask(Call &call)
{
    const json &body = call.body();
    const std::string company = requireString(body, "company");
    const std::string setting = requireString(body, "period_setting");
    const std::string competitorText = optString(body, "competitors").value_or("");
    const std::string chapters = optString(body, "chapters").value_or("0");
    optInt(body, "state"); // a new task is always state 0; only the type is checked
    if (chapters.size() != 1 || chapters[0] < '0' || chapters[0] > '7')
        throw badRequest("“chapters”必须是0到7之间的一个数字");
    if (!ownsCompany(call.db, call.caller().id, company))
        throw notFound();
    // Checked and enqueued under the database's lock, which every new task takes: a user's
    // concurrent requests cannot both pass the bound.
    if (!call.service.analyzer().acceptsTaskOf(call.caller().id))
        throw badRequest(Analyzer::tooManyTasksText());
    const std::vector<std::string> competitors = splitIds(competitorText);
    if (competitors.size() > 20)
        throw badRequest("对比公司太多");
    for (const std::string &id : competitors)
        if (!ownsCompany(call.db, call.caller().id, id))
            throw notFound();

    std::vector<AnalysisPeriod> periods;
    {
        auto q = call.db.query(
            "SELECT period, period_type FROM period_settings WHERE id = ? AND user_id = ?");
        q.bindAll(setting, call.caller().id);
        if (!q.step())
            throw notFound();
        periods.push_back({q.text(0), q.i32(1)});
    }
    {
        auto q = call.db.query("SELECT period, period_type FROM period_comparers WHERE setting_id "
                               "= ? ORDER BY position");
        q.bind(1, setting);
        while (q.step())
            periods.push_back({q.text(0), q.i32(1)});
    }

    // Joined with ';', the form splitIds reads back.
    std::string joined;
    for (const std::string &id : competitors)
        joined += (joined.empty() ? "" : ";") + id;
    const std::string id = randomHex(16);
    const auto scenario =
        call.service.testHooksEnabled() ? call.service.analyzer().scenario() : std::nullopt;
    call.db.run(
        "INSERT INTO analyze_actions (id, user_id, company, period_setting, competitors, chapters, "
        "state, scenario, create_time) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?)",
        id, call.caller().id, company, setting, joined, chapters,
        scenario ? scenarioText(*scenario) : std::string(), nowIso());

    // Every statement the analysis reads must be there before it starts.
    std::vector<std::string> all{company};
    all.insert(all.end(), competitors.begin(), competitors.end());
    // Each text returned becomes one problem with code 1, at positions 0, 1 and so on; any at all
    // fail the task at once.
    const std::vector<std::string> missing = missingStatements(call.db, all, periods);
    int position = 0;
    for (const std::string &problem : missing)
        addProblem(call, id, position++, 1, problem);
    if (position > 0) {
        call.db.run("UPDATE analyze_actions SET state = 80 WHERE id = ?", id);
        forgetOldFailedTasks(call);
    } else if (scenario) {
        call.service.analyzer().compute(id); // at once, so that "ready at the first poll" holds
    } else {
        // The worker waits for the database until this request's transaction has committed.
        call.service.analyzer().enqueue(id, call.caller().id);
    }
    call.reply(201, taskJson(call, id));
}

// Only the owner can poll. Every poll is counted. With a scenario of failing 2 and ready 3, polls
// 1 and 2 answer 500. Poll 3 gives 100 if computed, else 50. problemsAfterPolls of -1 never adds
// the problem. Rows already at 80 or 100 are left alone.
void getTask(Call &call)
{
    const std::string id = call.pathArgs.at(0);
    auto q = call.db.query("SELECT state, computed, polls, scenario FROM analyze_actions WHERE id "
                           "= ? AND user_id = ?");
    q.bindAll(id, call.caller().id);
    if (!q.step())
        throw notFound();
    int state = q.i32(0);
    const bool computed = q.flag(1);
    const int polls = q.i32(2) + 1;
    const auto scenario = scenarioFromText(q.text(3));
    call.db.run("UPDATE analyze_actions SET polls = ? WHERE id = ?", polls, id);
    if (scenario && state != 80 && state != 100) {
        if (polls <= scenario->failingPolls) {
            call.replyText(500, "分析服务暂时不可用"); // the counted poll is kept
            return;
        }
        if (scenario->problemsAfterPolls >= 0 && polls >= scenario->problemsAfterPolls) {
            addProblem(call, id, 0, 2,
                       "分析过程中发现报表数据异常：资产总计与负债和所有者权益总计不相等");
            state = 80;
        } else if (computed && scenario->readyAfterPolls >= 0 &&
                   polls >= scenario->readyAfterPolls) {
            state = 100;
        } else {
            state = 50;
        }
        call.db.run("UPDATE analyze_actions SET state = ? WHERE id = ?", state, id);
    } else if (!scenario && state == 0 && !computed) {
        // The computed = 0 guard keeps this from overwriting the 100 a worker may have written
        // since the row was read.
        call.db.run("UPDATE analyze_actions SET state = 50 WHERE id = ? AND computed = 0", id);
    }
    call.reply(200, taskJson(call, id));
}

// Serves the package only once computed is 1 and package is not NULL; otherwise 404. The Missing
// fault stores NULL, so it ends here.
void getPackage(Call &call)
{
    auto q = call.db.query("SELECT package FROM analyze_actions WHERE id = ? AND computed = 1 AND "
                           "package IS NOT NULL");
    q.bind(1, call.pathArgs.at(0));
    if (!q.step())
        throw notFound();
    call.res.status = 200;
    call.res.body = q.text(0); // set_content() would copy it
    call.res.set_header("Content-Type", "application/zip");
}
} // namespace

// Trims each piece and drops empty and repeated ones, keeping first occurrences in order: " a;
// b;;a " gives ["a", "b"] and "" gives none.
std::vector<std::string> splitIds(const std::string &text)
{
    std::vector<std::string> ids;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(';', start);
        const std::string id =
            trimmed(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
        if (end == std::string::npos)
            return ids;
        start = end + 1;
    }
}

void addAnalysisRoutes(Service &service)
{
    service.route("POST", "/api/analyze-action-list/", Access::Token, createTask);
    // A poll is counted.
    service.route("GET", "/api/analyze-action-list/([0-9a-f]{32})/", Access::Token, getTask,
                  Work::Write);
    // No token: the client's fallback download sends none; the random id and the password guard it.
    service.route("GET", "/reports/([0-9a-f]{32})\\.zip", Access::Public, getPackage);
}

} // namespace kservice
