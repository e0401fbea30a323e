#include "cloud_standin/CloudResponder.h"

#include <algorithm>
#include <cstdlib>

#include <json/writer.h>

#include "cloud/ListOperation.h"
#include "document/Cipher.h"
#include "document/XmlDocument.h"
#include "cloud_standin/RowTemplate.h"

namespace vantu {
namespace {

// The fields are tried in this order for the company id; the first non-empty one wins.
const char* const kCompanyFields[] = {"i_Company", "CompanyID", "iCompany"};

// Members of a host-list entry that the commands write.
const char* const kApplyFields[] = {"s_ApplyPerson", "s_Dept", "s_ApplyPersonPhone", "s_Memo", "s_Name"};

std::string Element(const std::string& name, const std::string& value) {
  return "<" + name + ">" + XmlEscape(value) + "</" + name + ">";
}

// Every command result takes one of two XML shapes: SUCC 1 alone, or SUCC 0 with an Error element.
std::string Success() { return XmlResult(Element("SUCC", "1")); }

std::string Failure(const std::string& message) {
  return XmlResult(Element("SUCC", "0") + Element("Error", message));
}

// Writes one Item per object in the array, with one element per member holding its FixtureText
// value. A non-array gives an empty body, and entries that are not objects are skipped.
std::string Items(const Json::Value& list) {
  std::string body;
  if (!list.isArray()) return body;
  for (const Json::Value& item : list) {
    if (!item.isObject()) continue;
    body += "<Item>";
    for (const std::string& name : item.getMemberNames()) body += Element(name, FixtureText(item[name]));
    body += "</Item>";
  }
  return body;
}

std::string JsonItems(const Json::Value& items) {
  Json::Value doc;
  // A non-array becomes an empty Item array, so the DOC/Output/Item shape is always present.
  doc["DOC"]["Output"]["Item"] = items.isArray() ? items : Json::Value(Json::arrayValue);
  return CompactJson(doc);
}

// A page of rows made from a template, as JsonItems would write them.
std::string TemplatePage(const RowTemplate& rows, const std::string& login, long long page, long long perPage,
                         const RowGenerations& generations) {
  // The JSON text is written directly rather than through Json::Value.
  std::string text = "{\"DOC\":{\"Output\":{\"Item\":[";
  for (long long row = 1; row <= perPage; ++row) {
    if (row > 1) text += ',';
    const size_t before = text.size();
    rows.AppendRow(login, page, row, perPage, generations, &text);
    // Rows differ only in their numbers: the first one tells the page's size
    // closely enough to grow the text once, not a dozen times.
    if (row == 1) {
      // Example: a first row of 300 bytes and perPage 1000 reserve about (300 + 16) * 999 + 8 =
      // 315,692 more bytes. Each reservation is capped at 256 MiB; perPage 1 gives just 8.
      const double estimate = (text.size() - before + 16.0) * static_cast<double>(perPage - 1) + 8;
      text.reserve(text.size() + static_cast<size_t>(std::min(estimate, 256.0 * (1 << 20))));
    }
  }
  text += "]}}}";
  return text;
}

// The company an input names, "" when it names none.
std::string CompanyOf(const std::string& input) {
  for (const char* field : kCompanyFields) {
    std::string value = GetXmlValue(input, field);
    if (!value.empty()) return value;
  }
  return std::string();
}

// The id is compared with the values of "companies", which maps keys to ids, not with its keys.
bool IsKnownCompany(const Json::Value& doc, const std::string& id) {
  const Json::Value& companies = doc["companies"];
  if (!companies.isObject()) return false;
  for (const std::string& key : companies.getMemberNames()) {
    if (FixtureText(companies[key]) == id) return true;
  }
  return false;
}

// doc is non-const here, so a missing or non-array "hosts" is replaced by an empty array before
// the search. The returned pointer points into that array.
Json::Value* FindHost(Json::Value& doc, const std::string& identity) {
  Json::Value& hosts = doc["hosts"];
  if (!hosts.isArray()) hosts = Json::Value(Json::arrayValue);
  for (Json::Value& host : hosts) {
    if (host.isObject() && FixtureText(host["s_HostIdentity"]) == identity) return &host;
  }
  return nullptr;
}

// A new host starts with an empty address and empty apply fields; append returns the stored copy,
// so callers edit the entry in the document.
Json::Value& AddHost(Json::Value& doc, const std::string& identity, const std::string& flag) {
  Json::Value host(Json::objectValue);
  host["s_HostIdentity"] = identity;
  host["i_VerifyFlag"] = flag;
  host["s_HostIP"] = "";
  host["s_HostPort"] = "";
  for (const char* field : kApplyFields) host[field] = "";
  return doc["hosts"].append(host);
}

// The fixture's member of a list operation's records.
const char* FixtureMember(ListOperation operation) {
  // Each enumerator has a name; "" is reached only for a value outside the enum.
  switch (operation) {
    case ListOperation::kRentHouses: return "rentHouses";
    case ListOperation::kSaleHouses: return "saleHouses";
    case ListOperation::kRentCustomers: return "rentCustomers";
    case ListOperation::kSaleCustomers: return "saleCustomers";
    case ListOperation::kAccessFlags: return "accessFlags";
  }
  return "";
}

}  // namespace

// Escapes <, >, & and the double quote; every other character, the apostrophe included, is copied
// unchanged.
std::string XmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string XmlResult(const std::string& outputBody) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><DOC><Output>" + outputBody + "</Output></DOC>";
}

std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

CloudResponder::CloudResponder(CloudFixture* fixture) : fixture_(fixture) {}

CloudRequest CloudResponder::MakeRequest(const std::string& operation, const std::string& commandCipher,
                                         const std::string& input) const {
  CloudRequest request;
  request.operation = operation;
  request.commandCipher = commandCipher;
  request.input = input;
  // The command is deciphered only when a cipher is present; HTTP POST list calls pass "" and keep
  // the command empty.
  if (!commandCipher.empty()) request.command = DesDecryptText(commandCipher, fixture_->CommandKey());
  return request;
}

CloudFixture::RequestKeys CloudResponder::KeysOf(const CloudRequest& request) {
  CloudFixture::RequestKeys keys;
  keys.operation = request.operation;
  keys.command = request.command;
  // The ItemCode, i_LoginID and PageIndex elements of the input become the keys that rules match
  // on.
  keys.itemCode = GetXmlValue(request.input, "ItemCode");
  keys.loginId = GetXmlValue(request.input, "i_LoginID");
  keys.page = GetXmlValue(request.input, "PageIndex");
  return keys;
}

std::string CloudResponder::ErrorAnswer(const CloudRequest& request, const std::string& message) {
  // DoCommand failures use the XML SUCC/Error shape; list operations get a JSON document with
  // DOC.Output.Error.
  if (request.operation == "DoCommand") return Failure(message);
  Json::Value doc;
  doc["DOC"]["Output"]["Error"] = message;
  return CompactJson(doc);
}

std::string CloudResponder::Answer(const CloudRequest& request) {
  std::string answer;
  fixture_->With([&](Json::Value& doc) {
    const std::string company = CompanyOf(request.input);
    // The command that looks up a company id by key is exempt from the check; an input naming no
    // company also passes.
    const bool companyCheck = request.command != "Company.GetCompanyIdByKey";
    if (companyCheck && !company.empty() && !IsKnownCompany(doc, company)) {
      answer = ErrorAnswer(request, "企业不存在");
    } else if (request.operation == "DoCommand") {
      answer = AnswerCommand(request, doc);
    } else {
      answer = AnswerList(request, doc);
    }
  });
  return answer;
}

std::string CloudResponder::AnswerCommand(const CloudRequest& request, Json::Value& doc) {
  const std::string& name = request.command;
  const Json::Value& view = doc;  // reads must not add members
  auto field = [&](const char* element) { return GetXmlValue(request.input, element); };

  if (name == "Company.GetCompanyIdByKey") {
    // view is const, so an unknown key yields null without being added; the answer is then an
    // empty ID with an Error.
    const Json::Value& id = view["companies"][field("s_CompanyKey")];
    if (id.isNull()) return XmlResult(Element("ID", "") + Element("Error", "企业密钥无效"));
    return XmlResult(Element("ID", FixtureText(id)));
  }
  if (name == "HostMachine.CheckExists" || name == "HostMachine.Edit") {
    const std::string identity = field("s_HostIdentity");
    // An empty identity never matches. With "autoRegisterHosts" true, an unknown identity is
    // registered as already approved ("1").
    Json::Value* host = identity.empty() ? nullptr : FindHost(doc, identity);
    if (host == nullptr && !identity.empty() && doc.get("autoRegisterHosts", false).asBool()) {
      host = &AddHost(doc, identity, "1");
    }
    if (host == nullptr) return Failure("主机未注册");
    // Edit updates only the address. CheckExists succeeds only when i_VerifyFlag reads "1".
    if (name == "HostMachine.Edit") {
      (*host)["s_HostIP"] = field("s_HostIP");
      (*host)["s_HostPort"] = field("s_HostPort");
      return Success();
    }
    return FixtureText((*host)["i_VerifyFlag"]) == "1" ? Success() : Failure("主机未审核");
  }
  if (name == "HostMachine.Add") {
    const std::string identity = field("s_HostIdentity");
    if (identity.empty()) return Failure("主机标识为空");
    Json::Value* host = FindHost(doc, identity);
    // Add keeps an existing host's verify flag and overwrites its address and apply fields. A new
    // host is approved only when "autoApproveHosts" is true.
    if (host == nullptr) {
      host = &AddHost(doc, identity, doc.get("autoApproveHosts", false).asBool() ? "1" : "0");
    }
    (*host)["s_HostIP"] = field("s_HostIP");
    (*host)["s_HostPort"] = field("s_HostPort");
    for (const char* applyField : kApplyFields) (*host)[applyField] = field(applyField);
    return Success();
  }
  if (name == "HostMachine.GetList") return XmlResult(Items(view["hosts"]));
  if (name == "Letter.GetPWDWrite") {
    // Succeeds only when sUserName is a member of "users"; a missing "users" gives the failure.
    return view["users"].isMember(field("sUserName")) ? Success() : Failure("用户不存在");
  }
  if (name == "User.GetPhoto") {
    const Json::Value& user = view["users"][field("sUserName")];
    if (!user.isObject()) return XmlResult(Element("s_PhotoPath", "") + Element("Error", "用户不存在"));
    return XmlResult(Element("s_PhotoPath", FixtureText(user["s_PhotoPath"])));
  }
  if (name == "TimeConfig.GetTimeConfig") {
    return XmlResult(Element("i_LockSysMin", FixtureText(view["lockMinutes"])));
  }
  if (name == "CommonConfig.GetList") return XmlResult(Items(view["commonConfig"][field("ItemCode")]));
  if (name == "RegionConfig.GetList") return XmlResult(Items(view["regionConfig"][field("ItemCode")]));
  // Any other command, an empty name included, gets this failure.
  return Failure("未知命令");
}

std::string CloudResponder::AnswerList(const CloudRequest& request, Json::Value& doc) {
  const Json::Value& view = doc;  // reads must not add members
  ListOperation operation;
  // An unknown operation name gets the JSON error answer.
  if (!FindListOperation(request.operation, &operation)) return ErrorAnswer(request, "未知操作");
  const char* kind = FixtureMember(operation);
  // Operations for which TakesInput is false answer their fixture member as stored, with no
  // paging.
  if (!TakesInput(operation)) return JsonItems(view[kind]);

  const std::string login = GetXmlValue(request.input, "i_LoginID");
  // atoll turns a missing or non-numeric PageIndex into 0, which matches neither branch below and
  // gives an empty page.
  const long long page = std::atoll(GetXmlValue(request.input, "PageIndex").c_str());
  const Json::Value& all = view["lists"];
  // The login's own entry under "lists" is used when present, else the "*" entry.
  const Json::Value& lists = all.isMember(login) ? all[login] : all["*"];
  const Json::Value& shape = lists[kind];
  Json::Value items(Json::arrayValue);
  // There are two shapes. "pages" may be an array of stored pages: PageIndex counts from 1, and
  // past the end gives an empty page. Or it may be an integer count of pages made from templates,
  // where page 3 of {"pages":2} is empty.
  if (page >= 1 && shape["pages"].isArray()) {
    const Json::ArrayIndex index = static_cast<Json::ArrayIndex>(page - 1);
    if (index < shape["pages"].size()) items = shape["pages"][index];
  } else if (page >= 1 && shape["pages"].isIntegral() && page <= shape["pages"].asLargestInt()) {
    // rowsPerPage defaults to 1 when absent.
    const long long perPage = shape.get("rowsPerPage", 1).asLargestInt();
    const Json::Value& rowTemplate = view["rowTemplates"][kind];
    RowGenerations generations;
    // "generation" and "changeEvery" are passed on only when they are integers.
    if (view["generation"].isIntegral()) generations.current = view["generation"].asLargestInt();
    if (view["changeEvery"].isIntegral()) generations.every = view["changeEvery"].asLargestInt();
    // When RowTemplate::Prints accepts the login, the page is written straight to text. Otherwise
    // each row is built as a JSON value and written by JsonItems.
    if (RowTemplate::Prints(login)) return TemplatePage(RowTemplate(rowTemplate), login, page, perPage, generations);
    for (long long row = 1; row <= perPage; ++row) {
      items.append(MakeRow(rowTemplate, login, page, row, perPage, generations));
    }
  }
  return JsonItems(items);
}

}  // namespace vantu
