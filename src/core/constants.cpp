/*
 * Defines, once each, the client's fixed strings: service paths, helper tool and folder names,
 * window titles, option labels and user messages, most of them Chinese text held as UTF-8. Values
 * come from literals, from build configuration macros, or from joining constants defined earlier.
 * Each is a namespace-scope object built during static initialisation in the order written, so a
 * constant that reads another must come after it here. The support contact is built first because
 * many of the error messages below end with it.
 */
#include "constants.h"

#include "kavrelo_config.h"

#include <QString>

namespace {
// Fills the two lowest-numbered markers of the configured support wording, normally %1 and %2,
// with the configured e-mail address and messenger contact. All three macros are read as UTF-8,
// and the result comes back as a UTF-8 std::string.
std::string composeSupportContact()
{
    return QString::fromUtf8(KAVRELO_SUPPORT_WORDING)
        .arg(QString::fromUtf8(KAVRELO_SUPPORT_EMAIL), QString::fromUtf8(KAVRELO_SUPPORT_MESSENGER))
        .toStdString();
}
} // namespace

// Must stay above every definition that appends it. Within one file, namespace-scope objects are
// built top to bottom, so reading it earlier would meet a string not yet constructed.
const std::string supportContact = composeSupportContact();

const std::string productTitle = "Kavrelo";
const std::string softwareVersion = "3.1.7";
// The token prefix ends in a space, so appending a key to it gives the scheme word, one space,
// then the key.
const std::string authHeaderName = "Authorization";
const std::string authTokenPrefix = "Token ";

// These addresses come from the build configuration, so a build can point at its own service
// without changing this file.
const std::string apiRootServiceUrl = KAVRELO_API_ROOT_SERVICE_URL;
const std::string apiRootPath = "api-root-list/1/";
const std::string defaultApiRootUrl = KAVRELO_DEFAULT_API_ROOT_URL;
const std::string docsPageUrl = KAVRELO_DOCS_PAGE_URL;
const std::string aboutUsPageUrl = KAVRELO_ABOUT_US_PAGE_URL;

// Each service path is written without a leading slash and ends in one.
const std::string pathLogin = "user/login/";
const std::string pathUserExtraInfo = "user-extra-info/";
const std::string pathRegister = "user/register/";
const std::string pathTradeList = "trade-list/";
const std::string pathStockMarketList = "stock-market-list/";
const std::string pathCompanyList = "company-list/";
const std::string pathLoginHistoryList = "login-history-list/";
const std::string pathSoftwareInfoList = "software-info-list/";
// The captcha path carries its query string built in, which makes it the one path here that does
// not end in a slash.
const std::string pathCaptchaImage = "captcha-image/?identify=ZXRWMPTA42";
const std::string pathFinaStatDetailList = "fina-stat-detail-list/";
const std::string pathFinaStatList = "fina-stat-list/";
const std::string pathAnalyzePeriodSettingCoreList = "analyze-period-setting-core-list/";
const std::string pathAnalyzeActionList = "analyze-action-list/";
const std::string pathCommonSetting = "common-setting/";
const std::string pathFinaIndicList = "fina-indic-list/";
const std::string pathFinaIndicDetailList = "fina-indic-detail-list/";

// Folder names are bare relative names. The helper tools are named as Windows executables, with
// their .exe suffix.
const std::string dirDownloads = "downloads";
const std::string dirExcelTemplates = "excel_templates";
const std::string dirTools = "tools";
const std::string dirRawReports = "raw_reports";
const std::string dirReports = "reports";
const std::string toolImportFromExcel = "import_from_excel.exe";
const std::string toolShowWorksheetNames = "show_worksheet_names.exe";
const std::string toolDownloadFile = "download_file.exe";
const std::string toolZip = "my_zip.exe";
const std::string toolUnzip = "my_unzip.exe";
const std::string toolExportToWord = "export_to_word.exe";

const std::string titleTemplateList = "财务报表模板列表 (普通用户暂时不能新增及修改模板)";
const std::string titleDetailTemplateEditor = "财务报表明细项目模板编辑器";
const std::string titleAnalyzeSetting = "分析条件设置";
const std::string titleAnalyzeProblems = "发现以下问题";
const std::string titleReminder = "提醒";
const std::string titleStatementDataEntry = "输入/编辑 财务报表数据";
const std::string titleFinaStatList = "财务报表";
const std::string titleCompanyList = "公司列表";
const std::string titleNewFinaStatStep2 = "新建财务报表(第二步：填写摘要信息)";
const std::string titleNewFinaStatStep1 = "新建财务报表(第一步：选择模板)";
const std::string titleEditFinaStat = "修改财务报表摘要信息";
const std::string titleNewCompany = "增加新公司";
const std::string titleEditCompany = "修改公司基本信息";
const std::string titleCommonSetting = "全局设置/通用设置";
const std::string titleContact = "联系我们";
const std::string titleLogin = "财务分析自动化AI领域";
const std::string titleFinaIndicSummaryList = "财务指标公式包";
const std::string titleFinaIndicList = "财务指标";
// Built by putting 新建 (new) or 编辑 (edit) in front of the two list titles above, so this relies on
// those titles being defined first. A change to either title changes these four as well.
const std::string titleNewFinaIndicSummary = "新建" + titleFinaIndicSummaryList;
const std::string titleEditFinaIndicSummary = "编辑" + titleFinaIndicSummaryList;
const std::string titleNewFinaIndic = "新建" + titleFinaIndicList;
const std::string titleEditFinaIndic = "编辑" + titleFinaIndicList;
const std::string titleDelete = "删除";
const std::string buttonTextCreate = "新建";
const std::string buttonTextSave = "保存";
const std::string msgConfirmDeleteFinaIndicSummary = "确定要删除这份%1（%2）吗? ";
const std::string msgConfirmDeleteFinaIndic = "确定要删除这项%1（%2）吗? ";
const std::string titleImportExcel = "从Excel导入数据";
const std::string titleFindPassword = "找回密码";
const std::string titleUpdate = "升级";
const std::string titlePollingReport = "生成分析报告";
const std::string titleReportReady = "已经成功生成分析报告";
const std::string titleLoginHistory = "您的账号登录历史";
const std::string titleParentItemPicker = "财务报表明细项目模板-选择器";
const std::string titleNewItem = "新增报表项目";
const std::string titleEditItem = "修改报表项目";

// Each hint starts with the code it explains and a comma. 0 means the amount is the sum of the
// child items, 1 that the user types it in, and 2 that it is worked out from the item's formula
// field.
const std::string hintComputeModeSum = "0,该报表项目的金额来自于子节点的金额的累加";
const std::string hintComputeModeManual = "1,表示该报表项目的金额为用户手工直接输入";
const std::string hintComputeModeFormula =
    "2,该报表项目的金额通过formula字段的公式内容进行计算得出";
// The sign hints say how an item joins its siblings: with + its amount is added to the siblings'
// total, with - it is taken away, and the result is the parent's amount. Example: siblings of 100
// and 30 with a - item of 20 give a parent of 110.
const std::string hintPlusSignPlus =
    "+,该报表项目的同级项目汇总后  加上  该项目的金额即为父节点的金额";
const std::string hintPlusSignMinus =
    "-,该报表项目的同级项目汇总后  减去  该项目的金额即为父节点的金额";

const std::string statTypeBalanceSheet = "资产负债表";
const std::string statTypeIncome = "利润表";
const std::string statTypeCashFlow = "现金流量表";
const std::string statTypeEquity = "所有者权益变动表";
const std::string periodTypeYear = "年报";
const std::string periodTypeHalfYear = "半年报";
const std::string periodTypeQuarter = "季报";
const std::string periodTypeMonth = "月报";
const std::string halfYearFirst = "上半年";
const std::string halfYearSecond = "下半年";
const std::string quarter1 = "一季度";
const std::string quarter2 = "二季度";
const std::string quarter3 = "三季度";
const std::string quarter4 = "四季度";
const std::string month1 = "1月";
const std::string month2 = "2月";
const std::string month3 = "3月";
const std::string month4 = "4月";
const std::string month5 = "5月";
const std::string month6 = "6月";
const std::string month7 = "7月";
const std::string month8 = "8月";
const std::string month9 = "9月";
const std::string month10 = "10月";
const std::string month11 = "11月";
const std::string month12 = "12月";
// Each month-end suffix carries its leading hyphen, so appending one to a four-digit year gives a
// year-month-day string ending on that month's last day.
const std::string monthEnd01 = "-01-31";
const std::string monthEnd02 = "-02-28";
const std::string monthEnd03 = "-03-31";
const std::string monthEnd04 = "-04-30";
const std::string monthEnd05 = "-05-31";
const std::string monthEnd06 = "-06-30";
const std::string monthEnd07 = "-07-31";
const std::string monthEnd08 = "-08-31";
const std::string monthEnd09 = "-09-30";
const std::string monthEnd10 = "-10-31";
const std::string monthEnd11 = "-11-30";
const std::string monthEnd12 = "-12-31";
// The same twelve suffixes as an array indexed from 0, so month n is monthEnds[n - 1]. For
// example, monthEnds[2] is "-03-31".
const std::string monthEnds[12] = {"-01-31", "-02-28", "-03-31", "-04-30", "-05-31", "-06-30",
                                   "-07-31", "-08-31", "-09-30", "-10-31", "-11-30", "-12-31"};
// Money units in rising size: yuan, thousand, ten thousand, million and hundred million.
const std::string moneyUnitNames[5] = {"元", "千元", "万元", "百万", "亿"};
// Both two-item arrays keep the "not needed" or "off" choice at index 0 and the "on" choice at
// index 1, so an index reads like a boolean.
const std::string separatorOptionNames[2] = {"不需要", "使用逗号分隔符"};
const std::string switchOptionNames[2] = {"不开启", "开启"};
const std::string reportKindNormal = "普通报表（非合并报表）";
const std::string reportKindConsolidated = "合并报表";
// The declared 34 must match the header. Fewer initialisers would leave the last entries as empty
// strings, and more would not compile. Index 0 is the renminbi, the one currency that the RMB-only
// entry message allows.
const std::string currencyNames[34] = {
    "人民币",       "美金",       "欧元",           "日元",        "英镑",       "澳元",
    "加元",         "瑞士法郎",   "新西兰元",       "瑞典克朗",    "韩元",       "新加坡元",
    "挪威克朗",     "墨西哥比索", "印度卢比",       "俄罗斯卢布",  "南非兰特",   "土耳其里拉",
    "巴西雷亚尔",   "新台币",     "丹麦克朗",       "波兰兹罗提",  "泰铢",       "印尼盾",
    "匈牙利福林",   "捷克克朗",   "以色列新谢克尔", "智利比索",    "菲律宾比索", "阿联酋迪拉姆",
    "哥伦比亚比索", "沙特里亚尔", "马来西亚令吉",   "罗马尼亚列伊"};

// Messages that end in the support contact are joined at start-up, so each one holds the filled-in
// contact text rather than a marker.
const std::string msgLoginNetworkFailure = "无法登陆，可能是网络故障，" + supportContact;
const std::string msgNetworkError = "A0, 发生网络错误，" + supportContact;
const std::string msgWriteOutcomeUnknown = "服务器没有及时回应，这项操作可能已经完成，也可能稍后才"
                                           "完成。请稍后刷新，核对结果后再决定是否重做。";
const std::string msgAuthFailed = "身份认证失败，请重新登录";
const std::string msgServerError =
    "发生了软件服务器内部错误 或者 服务器过于繁忙，请稍后重试。" + supportContact;
const std::string msgCannotConnect =
    "无法连接服务器，请确保您的电脑可以正常上网. " + supportContact;
const std::string msgCannotDeletePublicStatement =
    "不好意思，您不能删除对所有用户公开的或者上市公司的报表";
const std::string msgTradeListFailed = "发生网络错误，无法获取【行业信息】，" + supportContact;
const std::string msgStatementListNetworkError =
    "发生网络错误，无法获取【财务报表 列表】数据，" + supportContact;
// The Not200 texts cover a reply whose status is not 200. The NetworkError texts cover a request
// that got no usable reply at all.
const std::string msgStatementListNot200 =
    "返回报文不是200，无法获取【财务报表 列表】数据，" + supportContact;
const std::string msgTemplateListNetworkError =
    "发生网络错误，无法获取【财务报表模板 列表】数据" + supportContact;
const std::string msgTemplateListNot200 =
    "返回报文不是200，无法获取【财务报表模板 列表】, " + supportContact;
const std::string msgPasswordMismatch = "两次输入的密码不一致，请重新输入";
const std::string msgUserNameTaken = "这个用户名已被使用，请重新选择用户名";
// Identical to the start of the user-name-taken message, up to its comma.
const std::string serviceReasonUserNameTaken = "这个用户名已被使用";
const std::string msgWrongCredentials = "无此用户，或者您输入的密码错误，请重新输入.";
const std::string msgNoOperationPermission = "不好意思，您没有执行这项操作的权限";
const std::string msgNoViewPermission = "不好意思，您没有查看这些资料的权限";
const std::string msgNoDeletePermission = "不好意思，您没有删除这份资料的权限";
const std::string msgNoCreatePermission = "不好意思，您没有创建这个对象(资料)的权限";
const std::string msgNoModifyPermission = "不好意思，您没有修改(更改)这个对象(资料)的权限";
const std::string msgNoCreateOrModifyPermission =
    "不好意思，您没有创建这个对象的权限，或者，没有修改这个对象的权限";
const std::string msgOperationRefused =
    "不好意思，因为权限或者其他原因，您不能执行此项操作，如有疑问，" + supportContact;
const std::string msgTimeFormatError = "**时间格式化或转换错误**";
const std::string msgUpdateDownloadFailed = "下载时发生故障，您可以尝试点击窗口底部的链接直接用浏览"
                                            "器下载，或者到Jelmora科技的官网进行下载 \n "
                                            "(故障原因可能是您的电脑设置了网络代理，\n"
                                            "或者某些杀毒软件设置了过于严格的安全规则，请在尝试升级"
                                            "前先关闭杀毒软件/??管家/???全卫士等软件)";
const std::string msgAnalysisTimeout =
    "很抱歉，分析引擎长时间无响应，您可以尝试重新创建分析任务，或者" + supportContact;
const std::string msgDownloadFailed = "软件在下载文件时发生了错误，" + supportContact;
const std::string msgFallbackDownloadFailed =
    "分析系统在使用备用方案 下载文件时 发生了错误，" + supportContact;
const std::string msgExportToWordFailed =
    "将分析报告数据导出到 word 文件时发生了错误，" + supportContact;
const std::string msgReportDataDownloadFailed =
    "软件在下载(半成品)分析报告数据文件时发生了错误，" + supportContact;
const std::string msgReportDataUnzipFailed =
    "在解压(半成品)分析报告数据文件时发生了错误，" + supportContact;
const std::string msgExcelImportUnknownError =
    "从Excel中导入数据时出现了未知错误, 请及时联系我们的客服人员!";

const std::string msgStatementCreated = "报表新增成功！";
const std::string msgSelectComparePeriod =
    "至少须选择一个【比较区间】用于分析，建议选择两个或两个以上";
const std::string msgNotFinished = "不好意思！该功能尚未完成";
const std::string msgSelectCompanyFirst = "尊敬的用户，您得先选择一家要分析的公司";
const std::string msgAnalysedCompanyIsComparer =
    "这家公司已是用来进行比较的公司，请先将它从比较公司中删除，再选为要分析的公司";
const std::string msgOnlyRmbSupported = "当前的版本仅支持录入(输入)货币为人民币的报表";
// Example: filling the markers with 3 and 10 gives 第3页/总10页, page 3 of 10.
const std::string pageLabelFormat = "第%1页/总%2页";
const std::string msgLastPage = "已经是最后一页";
const std::string msgFirstPage = "已经是第一页";
const std::string msgExcelImportSucceeded = "Excel数据导入成功";
const std::string msgModuleNotFinished =
    "该模块尚未完成，我们的研发团队正在加班加点的开发中，如果一切顺利 "
    "两周后发布的小版本更新后将开放该模块，不便之处还请您谅解!";
const std::string msgPreviewReadOnly = "提醒：预览模式下，数据是不可以编辑和修改的";
const std::string msgWebReportUnavailable =
    "网页版的分析报告正在进行修改和优化，【暂时】不对外开放，我们的产研团队正全力以赴的推进其开发事"
    "项，"
    "如果一切顺利 两周后发布的小版本更新后将【重新开放该模块】，不便之处还请您谅解!";
// The compiler joins the adjacent literals itself; only the last step, appending the support
// contact, runs at start-up.
const std::string msgFixedItemNotEditable = "提示：由于该报表项目是【固定项目】，它的名称、代码等属"
                                            "性是固定的，不可编辑，有特殊情况确实需要改动的话，" +
                                            supportContact;
// The three stage messages describe successive steps. First the figures are computed and the
// analysis pack is about to be built, then the pack is in place and about to be unzipped and
// checked, then data and charts are being exported.
const std::string msgReportStageComputed = "财务数据和各项指标已经完成计算，即将构造【分析资源包】";
const std::string msgReportStageUnzip = "【分析资源包】已经就位，准备对其进行解压和数据校验";
const std::string msgReportStageExport = "已经完成解压和数据校验，正在导出数据和各项图表...";
const std::string msgAntivirusAdvice = "建议您在开始执行分析任务前，先暂时关闭您电脑上的杀毒软件，"
                                       "部分杀毒软件会产生误报，影响分析功能的正常运行；"
                                       "也建议最好先暂时关闭您电脑上翻墙用的软件，感谢您的理解。";
const std::string msgAnalyzeActionReplyInvalid =
    "分析任务的创建结果无法识别，分析没有开始，请稍后重试，" + supportContact;
const std::string msgCommonSettingNotLoaded =
    "通用设置尚未成功读取，为免覆盖您已保存的设置，本次不能保存，请关闭后重新打开本窗口";
const std::string msgSelectTemplateFirst =
    "请先选择一个模板，双击模板可以查看模板的具体结构和报表项目明细信息";
const std::string msgSignedOut = "您已经退出，如需使用软件还请重新登陆";
// The marker follows the line break, so a filled-in address appears on a line of its own.
const std::string msgNoBrowser = "无法打开浏览器，请复制以下地址到浏览器中访问：\n%1";
const std::string msgPasswordNotRemembered =
    "您的密码中含有无法保存的字符，因此不能记住密码，也无法自动登录，请每次手动登录";
const std::string msgNotSignedIn = "您尚未登录，请先登录！";
const std::string msgConfirmDeleteCompany = "确定要删除该公司吗?";
const std::string msgConfirmDeleteCompanies = "确定要删除选中的%1家公司吗?";
const std::string msgConfirmDeleteStatement = "确定要删除这份报表（%1）吗?";
const std::string msgConfirmDeleteItem = "确定要删除报表项目（%1）吗?";
const std::string msgConfirmMoveUp = "确定上移  %1(%2)  吗?";
const std::string msgConfirmMoveDown = "确定下移  %1(%2)  吗?";
const std::string msgAmountNotNumber = "数值金额必须是数字，请重新输入";
const std::string msgAmountUnreadable = "报表项目“%1”的金额无法读取，请先重新输入金额";
const std::string textAmountUnreadable = "金额无法读取";
const std::string msgParentInOwnSubtree = "不能选择该报表项目本身或它的下级项目作为父节点报表项目";
const std::string msgFormulaEmpty =
    "取值方式为【根据公式进行计算】时，计算公式不能为空，请重新输入";
const std::string msgRegisterSucceeded = "注册成功！即将进入财务分析自动化AI领域！ :）";
const std::string problemKindMissingStatement = "缺少财务报表";
const std::string problemKindDataAnomaly = "报表数据异常";
const std::string problemKindTimeLimit = "分析超时";
const std::string msgGeneratingReport = "正在生成分析报告中,请稍作等待! ";

const std::string formulaOpen = "{{";
const std::string formulaClose = "}}";
const std::string lineBreak = "\r\n";
const std::string toolResultMarker = "=====";
const std::string keyErrCode = "err_code";
const std::string keyErrMessage = "err_message";
const std::string zipSuffix = ".zip";
// Report document file name, meaning "analysis report", with the Word .docx suffix.
const std::string reportDocName = "分析报告.docx";
