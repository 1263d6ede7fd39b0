#pragma once

#include "service.h"

#include <nlohmann/json.hpp>

#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace servicetest {

using nlohmann::json;

struct Reply
{
    int status = 0; // 0: no HTTP reply at all
    std::string body;
    std::string contentType;
    json value() const;
};

// The stand-in service in-process on 127.0.0.1 and a free port, with its data in a temporary
// folder.
class Harness
{
public:
    // The options' data path is replaced by one in the harness's temporary folder. Routes of the
    // test's own are added before the service's fallbacks, which would take their requests.
    explicit Harness(kservice::ServiceOptions options = {},
                     std::function<void(kservice::Service &)> testRoutes = {});
    ~Harness();

    kservice::Service &service() { return *svc; }
    std::string dataPath() const;
    void restart(); // stop and start again on the same data file

    Reply get(const std::string &path, const std::string &token = {});
    Reply post(const std::string &path, const json &body, const std::string &token = {});
    Reply put(const std::string &path, const json &body, const std::string &token = {});
    Reply del(const std::string &path, const std::string &token = {});
    Reply send(const std::string &method, const std::string &path, const std::string &rawBody,
               const std::string &token);

    std::string login(const std::string &user, const std::string &password);
    std::string demoToken();
    // Registers a fresh account and signs it in; staff when asked (set in the data file).
    std::string newUser(const std::string &name, bool staff = false);
    std::string firstCompanyId(const std::string &token);
    // A new company of the account with statements copied from the templates for these periods
    // (year ends); empty when one is refused.
    std::string companyWithStatements(const std::string &token, const std::string &name,
                                      const std::vector<std::string> &periods);
    // Adds to the company copies of the templates for the period, of the period type; their ids in
    // the templates' order, none when one is refused.
    std::vector<std::string> addStatements(const std::string &token, const std::string &company,
                                           const std::string &period, int periodType = 0);

private:
    QTemporaryDir dir;
    kservice::ServiceOptions opts;
    std::function<void(kservice::Service &)> routes;
    std::unique_ptr<kservice::Service> svc;
    std::string demo;
};

} // namespace servicetest
