/*
 * Declares the fixed strings defined in constants.cpp so that every file shares one copy of each.
 * They are grouped as product identity and service addresses, service paths, local folders and
 * tools, window titles, item hints, statement and period names, option arrays, error and notice
 * messages, and a few format tokens. They are namespace-scope objects of another file, and the
 * language does not order static initialisation across files. So code that itself runs during
 * static initialisation elsewhere cannot count on them being built yet, while code run once main
 * has begun can.
 */
#pragma once

#include <string>

// The client's fixed texts, defined once in constants.cpp. Built during static initialisation.

extern const std::string supportContact;

// Identity and authorisation texts; the token prefix keeps its trailing space.
extern const std::string productTitle;
extern const std::string softwareVersion;
extern const std::string authHeaderName;
extern const std::string authTokenPrefix;

// The root service URL, the default API root and the two page addresses come from build
// configuration values; apiRootPath is a fixed relative path.
extern const std::string apiRootServiceUrl;
extern const std::string apiRootPath;
extern const std::string defaultApiRootUrl;
extern const std::string docsPageUrl;
extern const std::string aboutUsPageUrl;

// Relative service paths, each ending in a slash except the captcha path, which carries a query
// string.
extern const std::string pathLogin;
extern const std::string pathUserExtraInfo;
extern const std::string pathRegister;
extern const std::string pathTradeList;
extern const std::string pathStockMarketList;
extern const std::string pathCompanyList;
extern const std::string pathLoginHistoryList;
extern const std::string pathSoftwareInfoList;
extern const std::string pathCaptchaImage;
extern const std::string pathFinaStatDetailList;
extern const std::string pathFinaStatList;
extern const std::string pathAnalyzePeriodSettingCoreList;
extern const std::string pathAnalyzeActionList;
extern const std::string pathCommonSetting;
extern const std::string pathFinaIndicList;
extern const std::string pathFinaIndicDetailList;

// Folder names and helper tool file names; the tools carry their Windows .exe suffix.
extern const std::string dirDownloads;
extern const std::string dirExcelTemplates;
extern const std::string dirTools;
extern const std::string dirRawReports;
extern const std::string dirReports;
extern const std::string toolImportFromExcel;
extern const std::string toolShowWorksheetNames;
extern const std::string toolDownloadFile;
extern const std::string toolZip;
extern const std::string toolUnzip;
extern const std::string toolExportToWord;

// Window titles and button texts. The new and edit titles for indicator packs and indicators are
// built from the two list titles, so they follow any change to them.
extern const std::string titleTemplateList;
extern const std::string titleDetailTemplateEditor;
extern const std::string titleAnalyzeSetting;
extern const std::string titleAnalyzeProblems;
extern const std::string titleReminder;
extern const std::string titleStatementDataEntry;
extern const std::string titleFinaStatList;
extern const std::string titleCompanyList;
extern const std::string titleNewFinaStatStep2;
extern const std::string titleNewFinaStatStep1;
extern const std::string titleEditFinaStat;
extern const std::string titleNewCompany;
extern const std::string titleEditCompany;
extern const std::string titleCommonSetting;
extern const std::string titleContact;
extern const std::string titleLogin;
extern const std::string titleFinaIndicSummaryList;
extern const std::string titleFinaIndicList;
extern const std::string titleNewFinaIndicSummary;
extern const std::string titleEditFinaIndicSummary;
extern const std::string titleNewFinaIndic;
extern const std::string titleEditFinaIndic;
extern const std::string titleDelete;
extern const std::string buttonTextCreate;
extern const std::string buttonTextSave;
extern const std::string msgConfirmDeleteFinaIndicSummary; // %1 kind, %2 name
extern const std::string msgConfirmDeleteFinaIndic;        // %1 kind, %2 name
extern const std::string titleImportExcel;
extern const std::string titleFindPassword;
extern const std::string titleUpdate;
extern const std::string titlePollingReport;
extern const std::string titleReportReady;
extern const std::string titleLoginHistory;
extern const std::string titleParentItemPicker;
extern const std::string titleNewItem;
extern const std::string titleEditItem;

// Each hint begins with the code it explains: 0, 1 or 2 for how an amount is obtained, + or - for
// how it joins its siblings.
extern const std::string hintComputeModeSum;
extern const std::string hintComputeModeManual;
extern const std::string hintComputeModeFormula;
extern const std::string hintPlusSignPlus;
extern const std::string hintPlusSignMinus;

// Statement types, period types, and the halves, quarters and months a period can name.
extern const std::string statTypeBalanceSheet;
extern const std::string statTypeIncome;
extern const std::string statTypeCashFlow;
extern const std::string statTypeEquity;
extern const std::string periodTypeYear;
extern const std::string periodTypeHalfYear;
extern const std::string periodTypeQuarter;
extern const std::string periodTypeMonth;
extern const std::string halfYearFirst;
extern const std::string halfYearSecond;
extern const std::string quarter1;
extern const std::string quarter2;
extern const std::string quarter3;
extern const std::string quarter4;
extern const std::string month1;
extern const std::string month2;
extern const std::string month3;
extern const std::string month4;
extern const std::string month5;
extern const std::string month6;
extern const std::string month7;
extern const std::string month8;
extern const std::string month9;
extern const std::string month10;
extern const std::string month11;
extern const std::string month12;
// Month-end suffixes with a leading hyphen, to append to a year. monthEnds holds the same twelve,
// January at index 0.
extern const std::string monthEnd01;
extern const std::string monthEnd02;
extern const std::string monthEnd03;
extern const std::string monthEnd04;
extern const std::string monthEnd05;
extern const std::string monthEnd06;
extern const std::string monthEnd07;
extern const std::string monthEnd08;
extern const std::string monthEnd09;
extern const std::string monthEnd10;
extern const std::string monthEnd11;
extern const std::string monthEnd12;
extern const std::string monthEnds[12];
// These array bounds must equal the ones in the definitions. Index 0 is the smallest money unit
// (yuan), the off or not-needed choice of each two-way option, and the renminbi among the
// currencies.
extern const std::string moneyUnitNames[5];
extern const std::string separatorOptionNames[2];
extern const std::string switchOptionNames[2];
extern const std::string reportKindNormal;
extern const std::string reportKindConsolidated;
extern const std::string currencyNames[34];

// Network, server, permission, download and import failures; many end with the filled-in support
// contact.
extern const std::string msgLoginNetworkFailure;
extern const std::string msgNetworkError;
// A write got no answer in time: the service may or may not have carried it out.
extern const std::string msgWriteOutcomeUnknown;
extern const std::string msgAuthFailed;
extern const std::string msgServerError;
extern const std::string msgCannotConnect;
extern const std::string msgCannotDeletePublicStatement;
extern const std::string msgTradeListFailed;
extern const std::string msgStatementListNetworkError;
// The Not200 texts are for a reply whose status is not 200, the NetworkError texts for a request
// that failed outright.
extern const std::string msgStatementListNot200;
extern const std::string msgTemplateListNetworkError;
extern const std::string msgTemplateListNot200;
extern const std::string msgPasswordMismatch;
extern const std::string msgUserNameTaken;
extern const std::string serviceReasonUserNameTaken; // the service's own words for it
extern const std::string msgWrongCredentials;
extern const std::string msgNoOperationPermission;
extern const std::string msgNoViewPermission;
extern const std::string msgNoDeletePermission;
extern const std::string msgNoCreatePermission;
extern const std::string msgNoModifyPermission;
extern const std::string msgNoCreateOrModifyPermission;
extern const std::string msgOperationRefused;
extern const std::string msgTimeFormatError;
extern const std::string msgUpdateDownloadFailed;
extern const std::string msgAnalysisTimeout;
extern const std::string msgDownloadFailed;
extern const std::string msgFallbackDownloadFailed;
extern const std::string msgExportToWordFailed;
extern const std::string msgReportDataDownloadFailed;
extern const std::string msgReportDataUnzipFailed;
extern const std::string msgExcelImportUnknownError;

// Notices, prompts and confirmations; those with % markers name their fillers beside them where
// given.
extern const std::string msgStatementCreated;
extern const std::string msgSelectComparePeriod;
extern const std::string msgNotFinished;
extern const std::string msgSelectCompanyFirst;
extern const std::string msgAnalysedCompanyIsComparer;
extern const std::string msgOnlyRmbSupported;
extern const std::string pageLabelFormat; // %1 current page, %2 page count
extern const std::string msgLastPage;
extern const std::string msgFirstPage;
extern const std::string msgExcelImportSucceeded;
extern const std::string msgModuleNotFinished;
extern const std::string msgPreviewReadOnly;
extern const std::string msgWebReportUnavailable;
extern const std::string msgFixedItemNotEditable;
// Report-stage texts in the order they describe: figures computed, pack unpacking, data exporting.
extern const std::string msgReportStageComputed;
extern const std::string msgReportStageUnzip;
extern const std::string msgReportStageExport;
extern const std::string msgAntivirusAdvice;
extern const std::string msgAnalyzeActionReplyInvalid;
extern const std::string msgCommonSettingNotLoaded;
extern const std::string msgSelectTemplateFirst;
extern const std::string msgSignedOut;
extern const std::string msgNoBrowser; // %1 the web address
extern const std::string msgPasswordNotRemembered;
extern const std::string msgNotSignedIn;
extern const std::string msgConfirmDeleteCompany;
extern const std::string msgConfirmDeleteCompanies; // %1 how many
// %1 appears in full-width brackets after the word for statement.
extern const std::string msgConfirmDeleteStatement;
// %1 appears in full-width brackets after the word for report item.
extern const std::string msgConfirmDeleteItem;
extern const std::string msgConfirmMoveUp;   // %1 name, %2 code
extern const std::string msgConfirmMoveDown; // %1 name, %2 code
extern const std::string msgAmountNotNumber;
extern const std::string msgAmountUnreadable; // %1 name
// What the amount column shows for an amount the service sent that reads as no number.
extern const std::string textAmountUnreadable;
// Refuses an item itself or any item below it as its new parent, a choice that would put the item
// inside its own subtree.
extern const std::string msgParentInOwnSubtree;
extern const std::string msgFormulaEmpty;
extern const std::string msgRegisterSucceeded;
// What the service's analysis problem codes 1, 2 and 3 mean.
extern const std::string problemKindMissingStatement;
extern const std::string problemKindDataAnomaly;
extern const std::string problemKindTimeLimit;
extern const std::string msgGeneratingReport;

// Formula delimiters {{ and }}, a CR LF line break, a marker of five equals signs, the err_code
// and err_message key names, the .zip suffix and the report document name.
extern const std::string formulaOpen;
extern const std::string formulaClose;
extern const std::string lineBreak;
extern const std::string toolResultMarker;
extern const std::string keyErrCode;
extern const std::string keyErrMessage;
extern const std::string zipSuffix;
extern const std::string reportDocName;
