/*
 * Creates the service's tables and indexes, brings an older tokens table up to date, and fills an
 * empty database with demonstration data, all inside one transaction that commits only after every
 * step. Seeding runs only when the users table has no rows. It then adds a demo user and a staff
 * user, two releases, trade and market lists, four official statement templates and an indicator
 * package. It also adds three companies owned by the demo user, each with year-end statements of
 * every kind for the six years ending last year. Seed amounts come from fixed base figures scaled
 * by company, year and a hash, so they repeat across runs, while ids come from randomHex and
 * differ each time.
 */
#include "schema.h"

#include "database.h"
#include "passwords.h"
#include "service.h"

#include <cmath>
#include <ctime>
#include <map>
#include <vector>

namespace kservice {

namespace {

// Every statement uses IF NOT EXISTS, so running this against an existing file leaves its tables,
// columns and data as they are. A column added here reaches older files only through a step like
// the one in prepareDatabase. The ON DELETE CASCADE clauses take effect only where SQLite foreign
// key enforcement is on for the connection.
const char *const schemaSql = R"SQL(
CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY,
    username TEXT NOT NULL UNIQUE,
    email TEXT NOT NULL,
    password_hash TEXT NOT NULL,
    is_staff INTEGER NOT NULL DEFAULT 0,
    date_joined TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS tokens (
    digest TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created TEXT NOT NULL,
    last_used INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS login_history (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    vorn_version TEXT NOT NULL,
    login_time TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS verification_codes (
    email TEXT PRIMARY KEY,
    code_digest TEXT NOT NULL,
    expires INTEGER NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS reset_tokens (
    digest TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    expires INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS captchas (
    id TEXT PRIMARY KEY,
    answer TEXT NOT NULL,
    expires INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS releases (
    id INTEGER PRIMARY KEY,
    version TEXT NOT NULL,
    intro TEXT NOT NULL,
    publish_time TEXT NOT NULL,
    download_url TEXT NOT NULL,
    expire_time TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS trades (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    sorting_factor INTEGER NOT NULL,
    description TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS stock_markets (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    sorting_factor INTEGER NOT NULL,
    description TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS companies (
    seq INTEGER PRIMARY KEY,
    id TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    trade_code INTEGER NOT NULL,
    stock_market INTEGER NOT NULL,
    is_consolidated INTEGER NOT NULL,
    create_time TEXT NOT NULL,
    description TEXT NOT NULL,
    official_approved INTEGER NOT NULL DEFAULT 0,
    owner INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS companies_owner ON companies(owner, seq);
CREATE TABLE IF NOT EXISTS fina_stats (
    seq INTEGER PRIMARY KEY,
    id TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    is_template INTEGER NOT NULL,
    is_listed_company_template INTEGER NOT NULL,
    type INTEGER NOT NULL,
    trade INTEGER NOT NULL,
    official_release INTEGER NOT NULL,
    is_public INTEGER NOT NULL DEFAULT 0,
    company TEXT REFERENCES companies(id) ON DELETE CASCADE,
    period_type INTEGER NOT NULL,
    period TEXT NOT NULL,
    currency_type INTEGER NOT NULL DEFAULT 0,
    create_user INTEGER,
    create_time TEXT NOT NULL,
    description TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS fina_stats_company ON fina_stats(company, period);
CREATE TABLE IF NOT EXISTS fina_stat_details (
    seq INTEGER PRIMARY KEY,
    id TEXT NOT NULL UNIQUE,
    fina_stat TEXT NOT NULL REFERENCES fina_stats(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    code TEXT NOT NULL,
    parent_code TEXT NOT NULL,
    value REAL NOT NULL,
    plus_sign INTEGER NOT NULL,
    formula TEXT NOT NULL,
    compute_mode INTEGER NOT NULL,
    immutable INTEGER NOT NULL,
    description TEXT NOT NULL,
    sorting_factor INTEGER NOT NULL,
    create_time TEXT NOT NULL,
    create_user INTEGER
);
CREATE INDEX IF NOT EXISTS fina_stat_details_stat ON fina_stat_details(fina_stat, sorting_factor, seq);
CREATE INDEX IF NOT EXISTS fina_stat_details_code ON fina_stat_details(fina_stat, lower(code));
CREATE INDEX IF NOT EXISTS fina_stat_details_parent
    ON fina_stat_details(fina_stat, parent_code, sorting_factor, seq);
CREATE TABLE IF NOT EXISTS fina_indic_summaries (
    seq INTEGER PRIMARY KEY,
    id TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    is_official INTEGER NOT NULL,
    sorting_factor INTEGER NOT NULL,
    create_time TEXT NOT NULL,
    create_user INTEGER REFERENCES users(id) ON DELETE CASCADE,
    description TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS fina_indic_details (
    seq INTEGER PRIMARY KEY,
    id TEXT NOT NULL UNIQUE,
    summary TEXT NOT NULL REFERENCES fina_indic_summaries(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    code TEXT NOT NULL,
    formula TEXT NOT NULL,
    sorting_factor INTEGER NOT NULL,
    create_time TEXT NOT NULL,
    create_user INTEGER,
    description TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS common_settings (
    user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
    id TEXT NOT NULL UNIQUE,
    currency_unit_type INTEGER NOT NULL DEFAULT 0,
    use_thousand_separator INTEGER NOT NULL DEFAULT 0,
    enable_compare_multiple_companies INTEGER NOT NULL DEFAULT 0,
    my_company_name TEXT NOT NULL DEFAULT '',
    my_company_phone TEXT NOT NULL DEFAULT '',
    my_company_fax TEXT NOT NULL DEFAULT '',
    my_company_address TEXT NOT NULL DEFAULT '',
    my_company_postcode TEXT NOT NULL DEFAULT '',
    create_time TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS period_settings (
    seq INTEGER PRIMARY KEY,
    id TEXT NOT NULL UNIQUE,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    is_template INTEGER NOT NULL,
    period_type INTEGER NOT NULL,
    period TEXT NOT NULL,
    create_time TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS period_comparers (
    id TEXT PRIMARY KEY,
    setting_id TEXT NOT NULL REFERENCES period_settings(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    period TEXT NOT NULL,
    period_type INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS period_comparers_setting ON period_comparers(setting_id, position);
CREATE TABLE IF NOT EXISTS analyze_actions (
    seq INTEGER PRIMARY KEY,
    id TEXT NOT NULL UNIQUE,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    company TEXT NOT NULL,
    period_setting TEXT NOT NULL,
    competitors TEXT NOT NULL,
    chapters TEXT NOT NULL,
    state INTEGER NOT NULL,
    result TEXT NOT NULL DEFAULT '',
    attachment_password TEXT NOT NULL DEFAULT '',
    package BLOB,
    computed INTEGER NOT NULL DEFAULT 0,
    polls INTEGER NOT NULL DEFAULT 0,
    scenario TEXT NOT NULL DEFAULT '',
    create_time TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS analyze_problems (
    action_id TEXT NOT NULL REFERENCES analyze_actions(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    problem_code INTEGER NOT NULL,
    detail TEXT NOT NULL,
    public INTEGER NOT NULL,
    create_time TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS analyze_problems_action ON analyze_problems(action_id, position);
CREATE INDEX IF NOT EXISTS analyze_actions_failed ON analyze_actions(user_id, state, seq);
)SQL";

// One line item of a seed template. parent holds the code of the sum the item belongs to and is
// empty at top level. plus is stored as the item's sign, and formula refers to other codes as
// {{code}}; here it is set only for mode 2 items.
struct SeedItem
{
    const char *code;
    const char *name;
    const char *parent;
    int mode; // 0 sum, 1 manual, 2 formula
    bool plus;
    const char *formula;
    double base; // amount of a manual item for a company of scale 1, in 元
};

// Each parent is listed before its children, and sibling order in this list becomes the stored
// sorting factor.
const std::vector<SeedItem> balanceSheet = {
    {"zczj", "资产总计", "", 0, true, "", 0},
    {"ldzc", "流动资产合计", "zczj", 0, true, "", 0},
    {"hbzj", "货币资金", "ldzc", 1, true, "", 182000000},
    {"jyxjrzc", "交易性金融资产", "ldzc", 1, true, "", 25000000},
    {"yspj", "应收票据", "ldzc", 1, true, "", 31000000},
    {"yszk", "应收账款", "ldzc", 1, true, "", 146000000},
    {"yfkx", "预付款项", "ldzc", 1, true, "", 18500000},
    {"qtysk", "其他应收款", "ldzc", 1, true, "", 9200000},
    {"ch", "存货", "ldzc", 1, true, "", 167000000},
    {"fldzc", "非流动资产合计", "zczj", 0, true, "", 0},
    {"cqgqtz", "长期股权投资", "fldzc", 1, true, "", 42000000},
    {"tzxfdc", "投资性房地产", "fldzc", 1, true, "", 12000000},
    {"gdzc", "固定资产", "fldzc", 1, true, "", 268000000},
    {"zjgc", "在建工程", "fldzc", 1, true, "", 37000000},
    {"wxzc", "无形资产", "fldzc", 1, true, "", 54000000},
    {"cqdtfy", "长期待摊费用", "fldzc", 1, true, "", 6100000},
    {"fzhqyzj", "负债和所有者权益总计", "", 0, true, "", 0},
    {"fzhj", "负债合计", "fzhqyzj", 0, true, "", 0},
    {"ldfz", "流动负债合计", "fzhj", 0, true, "", 0},
    {"dqjk", "短期借款", "ldfz", 1, true, "", 96000000},
    {"yfpj", "应付票据", "ldfz", 1, true, "", 28000000},
    {"yfzk", "应付账款", "ldfz", 1, true, "", 121000000},
    {"yskx", "预收款项", "ldfz", 1, true, "", 15800000},
    {"yfzgxc", "应付职工薪酬", "ldfz", 1, true, "", 21400000},
    {"yjsf", "应交税费", "ldfz", 1, true, "", 11300000},
    {"fldfz", "非流动负债合计", "fzhj", 0, true, "", 0},
    {"cqjk", "长期借款", "fldfz", 1, true, "", 88000000},
    {"yfzq", "应付债券", "fldfz", 1, true, "", 40000000},
    {"syzqy", "所有者权益合计", "fzhqyzj", 0, true, "", 0},
    {"sszb", "实收资本（或股本）", "syzqy", 1, true, "", 200000000},
    {"zbgj", "资本公积", "syzqy", 1, true, "", 150000000},
    {"yygj", "盈余公积", "syzqy", 1, true, "", 38000000},
    {"wfplr", "未分配利润", "syzqy", 1, true, "", 0}, // balances the sheet
    {"yyzj", "营运资金", "", 2, true, "{{ldzc}} - {{ldfz}}", 0},
};

// Expense items carry plus=false under yylr. yywsr and yywzc sit at top level and enter the result
// only through the lrze formula, which jlr in turn uses.
const std::vector<SeedItem> incomeStatement = {
    {"yylr", "营业利润", "", 0, true, "", 0},
    {"yysr", "营业收入", "yylr", 1, true, "", 865000000},
    {"yycb", "营业成本", "yylr", 1, false, "", 612000000},
    {"sjjfj", "税金及附加", "yylr", 1, false, "", 6300000},
    {"xsfy", "销售费用", "yylr", 1, false, "", 48000000},
    {"glfy", "管理费用", "yylr", 1, false, "", 52000000},
    {"yffy", "研发费用", "yylr", 1, false, "", 39000000},
    {"cwfy", "财务费用", "yylr", 1, false, "", 9800000},
    {"yywsr", "营业外收入", "", 1, true, "", 3200000},
    {"yywzc", "营业外支出", "", 1, true, "", 1400000},
    {"lrze", "利润总额", "", 2, true, "{{yylr}} + {{yywsr}} - {{yywzc}}", 0},
    {"sdsfy", "所得税费用", "", 1, true, "", 21000000},
    {"jlr", "净利润", "", 2, true, "{{lrze}} - {{sdsfy}}", 0},
};

// Cash paid out is marked plus=false within each of the three net amounts, which xjjzje then adds
// by formula.
const std::vector<SeedItem> cashFlowStatement = {
    {"jyxjje", "经营活动产生的现金流量净额", "", 0, true, "", 0},
    {"xsspxj", "销售商品、提供劳务收到的现金", "jyxjje", 1, true, "", 902000000},
    {"sffhxj", "收到的税费返还", "jyxjje", 1, true, "", 7400000},
    {"gmspxj", "购买商品、接受劳务支付的现金", "jyxjje", 1, false, "", 655000000},
    {"zgxcxj", "支付给职工以及为职工支付的现金", "jyxjje", 1, false, "", 98000000},
    {"zfsfxj", "支付的各项税费", "jyxjje", 1, false, "", 43000000},
    {"tzxjje", "投资活动产生的现金流量净额", "", 0, true, "", 0},
    {"shtzxj", "收回投资收到的现金", "tzxjje", 1, true, "", 12000000},
    {"gjzcxj", "购建固定资产、无形资产和其他长期资产支付的现金", "tzxjje", 1, false, "", 61000000},
    {"tzzfxj", "投资支付的现金", "tzxjje", 1, false, "", 15000000},
    {"czxjje", "筹资活动产生的现金流量净额", "", 0, true, "", 0},
    {"xstzxj", "吸收投资收到的现金", "czxjje", 1, true, "", 20000000},
    {"qdjkxj", "取得借款收到的现金", "czxjje", 1, true, "", 110000000},
    {"chzwxj", "偿还债务支付的现金", "czxjje", 1, false, "", 95000000},
    {"fplrxj", "分配股利、利润或偿付利息支付的现金", "czxjje", 1, false, "", 24000000},
    {"xjjzje", "现金及现金等价物净增加额", "", 2, true, "{{jyxjje}} + {{tzxjje}} + {{czxjje}}", 0},
};

// lrfp is the only item in this statement marked plus=false.
const std::vector<SeedItem> equityStatement = {
    {"bnmye", "本年年末余额", "", 0, true, "", 0},
    {"snmye", "上年年末余额", "bnmye", 1, true, "", 372000000},
    {"bnbdje", "本年增减变动金额", "bnmye", 0, true, "", 0},
    {"zhsyze", "综合收益总额", "bnbdje", 1, true, "", 61000000},
    {"tzjszb", "所有者投入和减少资本", "bnbdje", 1, true, "", 20000000},
    {"lrfp", "利润分配", "bnbdje", 1, false, "", 24000000},
    {"nbjz", "所有者权益内部结转", "bnbdje", 1, true, "", 0},
};

// type indexes kindNames and is stored as the statement type; items points at one of the static
// lists above.
struct SeedTemplate
{
    int type;
    const char *name;
    const char *desc;
    const std::vector<SeedItem> *items;
};

const std::vector<SeedTemplate> templates = {
    {0, "一般企业资产负债表", "适用于执行企业会计准则的一般企业", &balanceSheet},
    {1, "一般企业利润表", "适用于执行企业会计准则的一般企业", &incomeStatement},
    {2, "一般企业现金流量表", "适用于执行企业会计准则的一般企业", &cashFlowStatement},
    {3, "一般企业所有者权益变动表", "适用于执行企业会计准则的一般企业", &equityStatement},
};

// Indexed by SeedTemplate::type to name seeded statements.
const char *const kindNames[] = {"资产负债表", "利润表", "现金流量表", "所有者权益变动表"};

struct SeedIndicator
{
    const char *code;
    const char *name;
    const char *formula;
};

// Every {{code}} here is an item code of the seed templates, drawing on balance sheet, income
// statement and cash flow items. Sorting factors follow this order.
const std::vector<SeedIndicator> indicators = {
    {"ldbl", "流动比率", "{{ldzc}} / {{ldfz}}"},
    {"sdbl", "速动比率", "({{ldzc}} - {{ch}}) / {{ldfz}}"},
    {"zcfzl", "资产负债率(%)", "{{fzhj}} / {{zczj}} * 100"},
    {"mll", "毛利率(%)", "({{yysr}} - {{yycb}}) / {{yysr}} * 100"},
    {"jll", "净利率(%)", "{{jlr}} / {{yysr}} * 100"},
    {"roe", "净资产收益率(%)", "{{jlr}} / {{syzqy}} * 100"},
    {"zzczzl", "总资产周转率", "{{yysr}} / {{zczj}}"},
    {"xjllbl", "现金流量比率", "{{jyxjje}} / {{ldfz}}"},
    {"roa", "总资产收益率(%)", "{{jlr}} / {{zczj}} * 100"},
    {"yylrl", "营业利润率(%)", "{{yylr}} / {{yysr}} * 100"},
    {"xjbl", "现金比率", "({{hbzj}} + {{jyxjrzc}}) / {{ldfz}}"},
    {"cqbl", "产权比率", "{{fzhj}} / {{syzqy}}"},
    {"qycs", "权益乘数", "{{zczj}} / {{syzqy}}"},
    {"yszkzzl", "应收账款周转率", "{{yysr}} / {{yszk}}"},
    {"chzzl", "存货周转率", "{{yycb}} / {{ch}}"},
};

// Number of year-end statements of each kind seeded per company.
constexpr int seedYears = 6;

// trade and market must be ids that seed inserts into trades and stock_markets, and scale
// multiplies every manual base amount.
struct SeedCompany
{
    const char *name;
    int trade;
    int market;
    bool consolidated;
    double scale;
    const char *desc;
};

// With six years and four templates, each company gets 24 statements, 72 in all.
const std::vector<SeedCompany> companies = {
    {"华东精密制造股份有限公司", 2, 1, true, 1.0, "精密机械零部件制造"},
    {"恒通商贸集团有限公司", 3, 2, true, 0.6, "日用消费品批发与零售"},
    {"远帆软件科技有限公司", 4, 22, false, 0.35, "企业管理软件研发"},
};

// A template has no company and no creating user, is official and public, is tied to trade 1 and
// period type 0, and holds only structure: every item value is 0.0.
std::string insertTemplate(Database &db, const SeedTemplate &tpl, const std::string &time)
{
    const std::string id = randomHex(16);
    db.run(
        "INSERT INTO fina_stats (id, name, is_template, is_listed_company_template, type, trade, "
        "official_release, is_public, company, period_type, period, create_user, create_time, "
        "description) VALUES (?, ?, 1, 0, ?, 1, 1, 1, NULL, 0, '2021-12-31', NULL, ?, ?)",
        id, std::string(tpl.name), tpl.type, time, std::string(tpl.desc));
    // Counts siblings per parent code. In the balance sheet, zczj, fzhqyzj and yyzj get 0, 1 and 2
    // under the empty parent, while ldzc and fldzc get 0 and 1 under zczj.
    std::map<std::string, int> places;
    for (const SeedItem &item : *tpl.items) {
        // The top-level totals and results hold the template together: neither deleted nor renamed.
        const bool fixed = std::string(item.parent).empty() && item.mode != 1;
        // Example: in the balance sheet, zczj, fzhqyzj and yyzj are stored as immutable. yywsr in
        // the income statement is top-level but manual, so it is not.
        db.run("INSERT INTO fina_stat_details (id, fina_stat, name, code, parent_code, value, "
               "plus_sign, formula, compute_mode, immutable, description, sorting_factor, "
               "create_time, create_user) VALUES (?, ?, ?, ?, ?, 0.0, ?, ?, ?, ?, '', ?, ?, NULL)",
               randomHex(16), id, std::string(item.name), std::string(item.code),
               std::string(item.parent), item.plus, std::string(item.formula), item.mode, fixed,
               places[item.parent]++, time);
    }
    return id;
}

// Deterministic spread so that years and items differ without looking random.
double wobble(const std::string &code, int year)
{
    // FNV-1a over the code's bytes, with the year mixed in as one more step. Unsigned arithmetic
    // wraps, so the result depends only on the code and the year. hash % 2000 lies in 0..1999, so
    // the factor lies between 0.9 and 1.0999.
    unsigned hash = 2166136261u;
    for (char c : code)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    hash = (hash ^ static_cast<unsigned>(year)) * 16777619u;
    return 0.9 + (hash % 2000) / 10000.0;
}

double rounded(double value)
{
    // Rounds to the nearest 100 元, with halves going away from zero: 182345650 becomes 182345700,
    // and 182345649 becomes 182345600.
    return std::round(value / 100.0) * 100.0;
}

void insertStatement(Database &db, const SeedTemplate &tpl, const std::string &companyId,
                     const SeedCompany &company, std::int64_t owner, int year,
                     const std::string &time)
{
    const std::string id = randomHex(16);
    // Every seeded statement is a year-end one: period type 0, dated year-12-31 and named
    // year-年度-kind.
    const std::string period = std::to_string(year) + "-12-31";
    const std::string name = std::to_string(year) + "-年度-" + kindNames[tpl.type];
    db.run(
        "INSERT INTO fina_stats (id, name, is_template, is_listed_company_template, type, trade, "
        "official_release, is_public, company, period_type, period, create_user, create_time, "
        "description) VALUES (?, ?, 0, 0, ?, 1, 0, 0, ?, 0, ?, ?, ?, '')",
        id, name, tpl.type, companyId, period, owner, time);

    // Example: year 2020 at scale 0.6 gives 1.08^5 × 0.6 ≈ 1.4693 × 0.6 ≈ 0.8816, so hbzj's base
    // of 182000000 becomes about 160450000 before wobble and rounding. Years before 2015 give a
    // growth factor below 1.
    const double growth = std::pow(1.08, year - 2015) * company.scale;
    std::map<std::string, double> amounts;
    for (const SeedItem &item : *tpl.items)
        if (item.mode == 1)
            amounts[item.code] =
                rounded(item.base * growth * wobble(std::string(item.code) + company.name, year));
    // Only the balance sheet is balanced. wfplr's own base is 0, so it adds nothing to otherEquity
    // before being overwritten. The result makes manual assets equal manual liabilities plus
    // equity, is a multiple of 100 like its inputs, and turns negative whenever those inputs
    // outweigh the assets.
    if (tpl.type == 0) {
        double assets = 0, liabilities = 0, otherEquity = 0;
        for (const SeedItem &item : *tpl.items) {
            if (item.mode != 1)
                continue;
            const std::string parent = item.parent;
            if (parent == "ldzc" || parent == "fldzc")
                assets += amounts[item.code];
            else if (parent == "ldfz" || parent == "fldfz")
                liabilities += amounts[item.code];
            else if (parent == "syzqy")
                otherEquity += amounts[item.code];
        }
        amounts["wfplr"] = assets - liabilities - otherEquity;
    }

    // Sorting factors are positions among the siblings.
    std::map<std::string, int> places;
    // Sum and formula items are stored with value 0.0, and every statement item gets immutable 0,
    // unlike the template's top-level totals. Sorting factors follow list order per parent, as in
    // insertTemplate.
    for (const SeedItem &item : *tpl.items) {
        db.run("INSERT INTO fina_stat_details (id, fina_stat, name, code, parent_code, value, "
               "plus_sign, formula, compute_mode, immutable, description, sorting_factor, "
               "create_time, create_user) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, '', ?, ?, ?)",
               randomHex(16), id, std::string(item.name), std::string(item.code),
               std::string(item.parent), item.mode == 1 ? amounts[item.code] : 0.0, item.plus,
               std::string(item.formula), item.mode, places[item.parent]++, time, owner);
    }
}

// Runs only on a database without users, inside prepareDatabase's transaction, so any throw here
// leaves nothing committed.
void seed(Database &db, const ServiceOptions &options, HashGate &hashing)
{
    const std::string time = nowIso();
    db.run("INSERT INTO users (username, email, password_hash, is_staff, date_joined) "
           "VALUES ('demo', ?, ?, 0, ?)",
           options.demoEmail, hashPassword(hashing, "user demo", options.demoPassword), time);
    // The demo user owns every seeded company and statement; the staff user's id is not kept.
    const std::int64_t demo = db.lastInsertId();
    // A staff account, so that templates can be edited.
    db.run("INSERT INTO users (username, email, password_hash, is_staff, date_joined) "
           "VALUES ('staff', ?, ?, 1, ?)",
           options.staffEmail, hashPassword(hashing, "user staff", options.staffPassword), time);

    // Both releases share the download link given by the KAVRELO_RELEASE_DOWNLOAD_URL macro.
    db.run("INSERT INTO releases (version, intro, publish_time, download_url, expire_time) "
           "VALUES ('3.1.6', ?, '2026-09-01T08:00:00Z', ?, '2027-09-01T00:00:00Z')",
           std::string("修复若干已知问题。"), std::string(KAVRELO_RELEASE_DOWNLOAD_URL));
    db.run("INSERT INTO releases (version, intro, publish_time, download_url, expire_time) "
           "VALUES ('3.1.7', ?, '2026-12-01T08:00:00Z', ?, '2027-12-01T00:00:00Z')",
           std::string("新增Excel导入与分析报告导出。"), std::string(KAVRELO_RELEASE_DOWNLOAD_URL));

    const std::vector<const char *> trades = {
        "一般企业（通用）", "制造业", "批发和零售业", "信息传输、软件和信息技术服务业",
        "房地产业",         "建筑业", "金融业",       "交通运输、仓储和邮政业"};
    // Trade ids and sorting factors are both 1-based positions in this list. Templates and
    // statements store trade 1, the first entry.
    for (std::size_t i = 0; i < trades.size(); ++i)
        db.run("INSERT INTO trades (id, name, sorting_factor) VALUES (?, ?, ?)",
               static_cast<int>(i + 1), std::string(trades[i]), static_cast<int>(i + 1));

    const std::vector<std::pair<int, const char *>> markets = {
        {1, "上海证券交易所主板"}, {2, "深圳证券交易所主板"}, {3, "创业板"}, {4, "科创板"},
        {5, "北京证券交易所"},     {6, "香港联合交易所"},     {22, "未上市"}};
    // Market ids are fixed per entry and need not be consecutive; sorting factors follow list
    // order, starting at 1.
    int order = 1;
    for (const auto &market : markets)
        db.run("INSERT INTO stock_markets (id, name, sorting_factor) VALUES (?, ?, ?)",
               market.first, std::string(market.second), order++);

    for (const SeedTemplate &tpl : templates)
        insertTemplate(db, tpl, time);

    const std::string package = randomHex(16);
    // One official package with no creating user; its indicators get sorting factors 0 to 14 in
    // list order.
    db.run("INSERT INTO fina_indic_summaries (id, name, is_official, sorting_factor, create_time, "
           "create_user, description) VALUES (?, '常用财务比率', 1, 0, ?, NULL, ?)",
           package, time, std::string("偿债能力、盈利能力与营运能力的常用比率"));
    int position = 0;
    for (const SeedIndicator &indicator : indicators)
        db.run("INSERT INTO fina_indic_details (id, summary, name, code, formula, sorting_factor, "
               "create_time, create_user, description) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, '')",
               randomHex(16), package, std::string(indicator.name), std::string(indicator.code),
               std::string(indicator.formula), position++, time);

    // Year ends up to last year, so that the analysis wizard's default periods find statements.
    std::time_t now = std::time(nullptr);
    // gmtime_r is the POSIX reentrant form, so the years follow UTC rather than local time. A
    // current UTC year Y gives the years Y-6 to Y-1.
    std::tm utc{};
    gmtime_r(&now, &utc);
    const int lastYear = utc.tm_year + 1900 - 1;
    const int firstYear = lastYear - seedYears + 1;

    for (const SeedCompany &company : companies) {
        const std::string id = randomHex(16);
        db.run("INSERT INTO companies (id, name, trade_code, stock_market, is_consolidated, "
               "create_time, description, official_approved, owner) VALUES (?, ?, ?, ?, ?, ?, ?, "
               "0, ?)",
               id, std::string(company.name), company.trade, company.market, company.consolidated,
               time, std::string(company.desc), demo);
        // Statements are inserted year by year, all four kinds for each year.
        for (int year = firstYear; year <= lastYear; ++year)
            for (const SeedTemplate &tpl : templates)
                insertStatement(db, tpl, id, company, demo, year, time);
    }
}

bool hasColumn(Database &db, const std::string &table, const std::string &column)
{
    auto q = db.query("SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
    q.bindAll(table, column);
    return q.step();
}

} // namespace

void prepareDatabase(Database &db, const ServiceOptions &options, HashGate &hashing)
{
    // Schema, migration and seed share this transaction, and commit is reached only after all
    // three.
    Transaction transaction(db);
    db.exec(schemaSql);
    // Tokens of a file from before sessions ended get a whole lifetime from now.
    if (!hasColumn(db, "tokens", "last_used")) {
        // Needed only for a tokens table created before last_used existed, since CREATE TABLE IF
        // NOT EXISTS leaves such a table unchanged. The column is added with default 0, and then
        // every existing row is set to the current Unix time in seconds.
        db.exec("ALTER TABLE tokens ADD COLUMN last_used INTEGER NOT NULL DEFAULT 0");
        db.exec("UPDATE tokens SET last_used = CAST(strftime('%s', 'now') AS INTEGER)");
    }
    auto q = db.query("SELECT COUNT(*) FROM users");
    q.step();
    // An empty users table is taken as the sign of a new file; a database that has users but no
    // other rows is not seeded.
    const bool fresh = q.i64(0) == 0;
    if (fresh)
        seed(db, options, hashing);
    transaction.commit();
}

} // namespace kservice
