// Writes the example workbook of the folder "excel_templates": one worksheet per statement kind,
// column A the line item's name as the seeded statements spell it, column B its amount, so that a
// new user can see the layout the import expects and try it on a demo statement.
#include <xlsxwriter.h>

#include <cstdio>

namespace {

struct Row
{
    const char *name;
    double amount;
};

struct Sheet
{
    const char *name;
    const Row *rows;
    int count;
};

const Row balanceSheet[] = {
    {"货币资金", 196500000},    {"交易性金融资产", 26000000},
    {"应收票据", 30500000},     {"应收账款", 151200000},
    {"预付款项", 17800000},     {"其他应收款", 9600000},
    {"存货", 171300000},        {"长期股权投资", 43500000},
    {"投资性房地产", 12000000}, {"固定资产", 275400000},
    {"在建工程", 35800000},     {"无形资产", 55100000},
    {"长期待摊费用", 5900000},  {"短期借款", 92000000},
    {"应付票据", 27500000},     {"应付账款", 124600000},
    {"预收款项", 16100000},     {"应付职工薪酬", 22300000},
    {"应交税费", 11900000},     {"长期借款", 86000000},
    {"应付债券", 40000000},     {"实收资本（或股本）", 200000000},
    {"资本公积", 150000000},    {"盈余公积", 39500000},
    {"未分配利润", 258700000},
};

const Row incomeStatement[] = {
    {"营业收入", 889000000},  {"营业成本", 627500000}, {"税金及附加", 6400000},
    {"销售费用", 49100000},   {"管理费用", 53300000},  {"研发费用", 40200000},
    {"财务费用", 9500000},    {"营业外收入", 3100000}, {"营业外支出", 1300000},
    {"所得税费用", 21800000},
};

const Sheet sheets[] = {
    {"资产负债表", balanceSheet, sizeof balanceSheet / sizeof *balanceSheet},
    {"利润表", incomeStatement, sizeof incomeStatement / sizeof *incomeStatement},
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kavrelo-exceltemplate OUTPUT.xlsx\n");
        return 2;
    }
    lxw_workbook *workbook = workbook_new(argv[1]);
    if (!workbook)
        return 1;
    lxw_format *header = workbook_add_format(workbook);
    format_set_bold(header);
    format_set_bg_color(header, 0xFFEBE7);
    lxw_format *money = workbook_add_format(workbook);
    format_set_num_format(money, "#,##0.00");

    for (const Sheet &sheet : sheets) {
        lxw_worksheet *worksheet = workbook_add_worksheet(workbook, sheet.name);
        worksheet_set_column(worksheet, 0, 0, 28, nullptr);
        worksheet_set_column(worksheet, 1, 1, 20, money);
        worksheet_write_string(worksheet, 0, 0, "报表项目", header);
        worksheet_write_string(worksheet, 0, 1, "金额（元）", header);
        for (int i = 0; i < sheet.count; ++i) {
            worksheet_write_string(worksheet, i + 1, 0, sheet.rows[i].name, nullptr);
            worksheet_write_number(worksheet, i + 1, 1, sheet.rows[i].amount, nullptr);
        }
    }
    return workbook_close(workbook) == LXW_NO_ERROR ? 0 : 1;
}
