#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/seed-*):
small real inputs, as the host, the terminals, the cloud and the installed
files produce them. Regression inputs (regress-*) are kept as found and are
not touched. Run from anywhere; rerun after changing a seed."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def field(text):
    data = text.encode("utf-8")
    n = len(data)
    length = n if n <= 127 else (127 - n) & 0xFF
    return bytes([length]) + data


def frame(kind, body):
    return struct.pack(">IH", 6 + len(body), kind) + body


ACCOUNT, AUTHORIZE, RECEIPT, SQLITE_FILE, COMMAND = 1, 2, 3, 4, 5
TINY_DB = b"SQLite format 3\x00" + bytes(84)

TERMINAL_STREAMS = {
    "authorize": frame(AUTHORIZE, field("VANTUCLIENT")),
    "account-verify": frame(ACCOUNT, field("limin") + field("secret") + field("") + b"\x01"),
    "account-save-chinese": frame(ACCOUNT, field("李敏") + field("密码") + field("1001") + b"\x00"),
    "ask-database": frame(COMMAND, b"\x01"),
    "session": frame(AUTHORIZE, field("VANTUCLIENT")) + frame(ACCOUNT, field("limin") + field("pw") + field("") + b"\x01")
    + frame(COMMAND, b"\x01"),
    "receipt-and-file": frame(RECEIPT, b"\x00\x01\x01") + frame(SQLITE_FILE, TINY_DB),
    "long-name": frame(ACCOUNT, field("房" * 85) + field("x") + field("7") + b"\x00"),
}

# A terminal's sessions as the host answers them: saves, verifications with
# every verdict, hand-outs with and without the right to one.
TERMINAL_SESSIONS = {
    "save-verify-handout": frame(AUTHORIZE, field("VANTUCLIENT"))
    + frame(ACCOUNT, field("limin") + field("secret") + field("1001") + b"\x00")
    + frame(ACCOUNT, field("limin") + field("secret") + field("") + b"\x01")
    + frame(COMMAND, b"\x01"),
    "wrong-password-then-handout": frame(ACCOUNT, field("李敏") + field("密码") + field("7") + b"\x00")
    + frame(ACCOUNT, field("李敏") + field("guess") + field("") + b"\x01")
    + frame(COMMAND, b"\x01"),
    "second-account-without-data": frame(ACCOUNT, field("a") + field("pw") + field("1") + b"\x00")
    + frame(ACCOUNT, field("b") + field("pw") + field("2") + b"\x00")
    + frame(ACCOUNT, field("b") + field("pw") + field("") + b"\x01")
    + frame(COMMAND, b"\x01") + frame(COMMAND, b"\x02"),
    "unreadable-database": frame(ACCOUNT, field("limin") + field("7 bytes") + field("1001") + b"\x00")
    + frame(ACCOUNT, field("limin") + field("7 bytes") + field("") + b"\x01") + frame(COMMAND, b"\x01"),
    "wrong-tag-and-others": frame(AUTHORIZE, field("VANTUHOST")) + frame(RECEIPT, b"\x00\x01\x01")
    + frame(SQLITE_FILE, TINY_DB) + frame(9, b"\x01"),
}

HOST_STREAMS = {
    "identified": frame(AUTHORIZE, field("VANTUHOST")),
    "refused": frame(RECEIPT, b"\x00\x02\x02"),
    "verdicts": b"".join(frame(RECEIPT, b"\x00\x01" + bytes([r])) for r in (1, 4, 5, 6, 7)),
    "database": frame(AUTHORIZE, field("VANTUHOST")) + frame(RECEIPT, b"\x00\x01\x01") + frame(SQLITE_FILE, TINY_DB),
}

STRINGS = {
    "ascii": field("limin"),
    "chinese": field("房产主机") + field("李敏"),
    "longest": field("房" * 85),
    "historical-forms": bytes([6]) + b"\xf8\x88\x80\x80\x80" + b"a",
}

DISCOVERY = {
    "probe": b"VANTUCLIENT\x00",
    "host-answer": b"VANTUHOST:8136\x00",
    "wrong-probe-answer": b"Error Key:8136\x00",
    "probe-addresses": b"127.0.0.1, 192.168.1.255,10.0.0.255",
}


def xml(body):
    return '<?xml version="1.0" encoding="utf-8"?><DOC><Output>' + body + "</Output></DOC>"


def item(**fields):
    return "<Item>" + "".join("<%s>%s</%s>" % (k, v, k) for k, v in fields.items()) + "</Item>"


XML_ANSWERS = {
    "success": xml("<SUCC>1</SUCC>"),
    "failure": xml("<SUCC>0</SUCC><Error>主机未注册</Error>"),
    "company-id": xml("<ID>1001</ID>"),
    "lock-minutes": xml("<SUCC>1</SUCC><i_LockSysMin>30</i_LockSysMin><s_PhotoPath>/p/1.jpg</s_PhotoPath>"),
    "host-list": xml(item(s_HostIdentity="A1B2", s_HostIP="192.168.1.10,10.0.0.2", s_HostPort="8136",
                          i_VerifyFlag="1", s_ApplyPerson="李敏", s_Dept="总店", s_ApplyPersonPhone="123",
                          s_Memo="")
                     + item(s_HostIdentity="C3D4", s_HostIP="192.168.1.11", s_HostPort="8136", i_VerifyFlag="0")),
    "options": xml(item(s_PropertyName="精装", s_ItemCode="HouseDecoration", b_IsDefault="0")
                   + item(s_PropertyName="简装", s_ItemCode="HouseDecoration", b_IsDefault="1")),
    "empty-item": xml("<Item/><Item></Item>"),
    "references": xml(item(s_PropertyName="&#31934;&#x88C5; caf&#233; &#128512; &#xD800; &amp;#20013;",
                           s_ItemCode="<![CDATA[&#20013;]]>") + "<!-- &#20013; --><Error a=\"&#x4E2D;\">&#20013</Error>"),
}

JSON_LISTS = {
    "rent-houses": '{"DOC":{"Output":{"Item":[{"s_HouseNO":"R001","s_OwnerName":"李敏","i_HouseFloor":3,'
    '"d_Price":2500.5,"b_IsPublic":true,"s_Memo":null},{"s_HouseNO":"R002","d_HouseArea":"88"}]}}}',
    "customers": '{"DOC":{"Output":{"Item":[{"s_CustomerNO":"C1","s_Name":"王","s_Customer_OwnerName":"a",'
    '"s_AreaName":"东区","i_Needprice_Down":1000,"i_Needprice_Up":1e3}]}}}',
    "access-flags": '{"DOC":{"Output":{"Item":[{"s_PropertyName":"x","s_ItemCode":"AccessFlag"}]}}} // end',
    "error": '{"DOC":{"Output":{"Error":"企业不存在"}}}',
}
# Pages the one-pass reader takes whole: escapes, pairs, members in any order.
LIST_PAGES = {
    "readable": '{"DOC":{"Output":{"Item":[{"s_HouseNO":"R\\u0030\\ud83d\\ude00","s_OwnerName":"李敏\\n",'
    '"i_HouseFloor":-3,"b_IsPublic":false,"s_Memo":null,"x":"\\""} , {"d_HouseArea":"88","s_HouseNO":"R2"},{}]},'
    '"n":1}}',
}

CMD_JSON = open(os.path.join(HERE, "..", "install", "data", "CmdJson.xml"), encoding="utf-8").read()
CONFIG_FILES = {
    "cmdjson": "CmdJson.xml\n" + CMD_JSON,
    "cmdid": "CmdId.idx\n" + open(os.path.join(HERE, "..", "install", "data", "CmdId.idx")).read(),
    "cor": "cor.cfg\nCompanyID#DEMO-KEY",
    "config-cfg": "config.cfg\n" + open(os.path.join(HERE, "..", "install", "config", "config.cfg")).read(),
    # Values enciphered under the default key (DesEncryptToHex).
    "config-json": 'config.json\n{\r\n   "DEMO-KEY" : {\r\n      "LastIP" : "%s",\r\n      "LastPort" : "%s"\r\n   }\r\n}\r\n',
    "users-json": 'users.json\n{\r\n   "DEMO-KEY" : [\r\n      {\r\n         "UserName" : "limin",\r\n'
    '         "UserPwd" : "%s"\r\n      }\r\n   ]\r\n}\r\n',
}


# DesEncryptToHex under the default key "QUBRATEW" of these clear texts.
ENCIPHERED = {"192.168.1.10": "6C0B3E1EB4B0A996FBB9937E4CBAA0FB", "8136": "40CAE33C638E0CBB",
              "secret": "1F62AABFD3A9BC95"}


SOAP12 = "http://www.w3.org/2003/05/soap-envelope"
SOAP11 = "http://schemas.xmlsoap.org/soap/envelope/"


def envelope(result, ns=SOAP12):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV="%s" '
            'xmlns:ns1="http://service.vantu.cn/"><SOAP-ENV:Body><ns1:Terminal_GetAccessFlagResponse>'
            '<ns1:Terminal_GetAccessFlagResult>%s</ns1:Terminal_GetAccessFlagResult>'
            '</ns1:Terminal_GetAccessFlagResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>' % (ns, result))


def http(body, content_type="application/soap+xml; charset=utf-8", status="HTTP/1.1 200 OK"):
    data = body.encode("utf-8")
    head = "%s\r\nServer: gSOAP/2.8\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % (
        status, content_type, len(data))
    return head.encode("utf-8") + data


# Cloud answers: bodies (the target gives them the cloud's head) and whole
# HTTP answers.
CLOUD_ANSWERS = {
    "plain": envelope('{"DOC":{"Output":{"Item":[{"s_PropertyName":"公开"}]}}}'),
    "entities": envelope("&lt;DOC&gt;&lt;Result&gt;1&lt;/Result&gt;&amp;&quot;&apos;&lt;/DOC&gt;"),
    "soap11-default-namespace": '<s:Envelope xmlns:s="%s"><s:Body><Terminal_GetAccessFlagResponse '
    'xmlns="http://service.vantu.cn/"><Terminal_GetAccessFlagResult>ok</Terminal_GetAccessFlagResult>'
    '</Terminal_GetAccessFlagResponse></s:Body></s:Envelope>' % SOAP11,
    "numeric-reference": envelope("&#x41;&#66;"),
    "fault": '<SOAP-ENV:Envelope xmlns:SOAP-ENV="%s"><SOAP-ENV:Body><SOAP-ENV:Fault><SOAP-ENV:Code>'
    '<SOAP-ENV:Value>SOAP-ENV:Receiver</SOAP-ENV:Value></SOAP-ENV:Code></SOAP-ENV:Fault></SOAP-ENV:Body>'
    '</SOAP-ENV:Envelope>' % SOAP12,
    "http-whole": http(envelope("x")),
    "http-text-xml": http(envelope("y", SOAP11), "text/xml; charset=utf-8"),
    "http-chunked": b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n<a/>\n\r\n0\r\n\r\n",
}

# The launcher's profile files. profilesflag.ini inputs: a delete request's
# section name, a NUL byte, then the file (the file alone: no request).
BOM = "\ufeff"
PROFILE_FLAGS = {
    "one-free": "[x1.alpha]\nIsUsed=true\n[x2.beta]\nIsUsed=false\n",
    "bom-crlf-missing-flag": BOM + "[x1.alpha]\r\n[X2.Beta]\r\nIsUsed=off\r\n; comment\r\n[x3.gamma]\r\nisused = 0\r\n",
    "all-used-chinese": "[x1.\u6d4b\u8bd5]\nIsUsed=yes\n[x2.b\u00eata \u623f]\nIsUsed=1\n",
    "case-duplicates": "[x1.alpha]\nIsUsed=true\n[X1.ALPHA]\nIsUsed=false\nOther=1\n",
    "request": "x1.alpha\0[x1.alpha]\nIsUsed=true\n",
    "request-new-section": "x9.\u65b0 profile\0" + BOM + "[x1.alpha]\nIsUsed=true\n",
    "request-injection": "nothing]\n[Profile.victim]\nIsUsed=false\n[x\0[Profile.victim]\nIsUsed=true\n",
}
# profiles.ini as the client runtime writes it, and as older runtimes did.
PROFILES_INI = {
    "runtime": "[Profile0]\nName=default\nIsRelative=1\nPath=Profiles/ab12cd34.default\n",
    "two-profiles-bom": BOM + "[Profile0]\nName=default\nIsRelative=1\nPath=Profiles/a.default\n\n"
    "[Profile1]\nName=0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\nIsRelative=1\nPath=Profiles/b.x\n",
    "general-crlf": "[General]\r\nStartWithLastProfile=1\r\n\r\n[Profile0]\r\nName=\u674e\u654f\r\n"
    "IsRelative=0\r\nPath=/home/limin/.config/Vantu/pelmo/Profiles/c.li\r\nDefault=1\r\n",
    "no-path": "[Profile0]\nName=orphan\n[Profile1]\nname = spaced \nPATH=Profiles/d\n",
}


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, "seed-" + name), "wb") as out:
        out.write(data)


# A terminal connection's first bytes: one mode byte (bit 0: inside TLS,
# bit 1: plain link served), then for a raw peer a count of read sizes, the
# sizes, and the bytes; inside TLS the plain bytes alone.
HELLO_START = bytes([0x16, 0x03, 0x01, 0x00, 0xC8, 0x01, 0x00, 0x00, 0xC4, 0x03, 0x03]) + bytes(32)
TERMINAL_LINKS = {
    "plain-served": b"\x02\x00" + TERMINAL_STREAMS["session"],
    "plain-refused": b"\x00\x00" + TERMINAL_STREAMS["authorize"],
    "plain-cut": b"\x02\x03\x00\x01\x02" + TERMINAL_STREAMS["session"],
    "hello-start": b"\x02\x00" + HELLO_START,
    "alert": b"\x00\x00" + bytes([0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28]),
    "tls-session": b"\x01" + TERMINAL_STREAMS["session"],
    "tls-chinese": b"\x03" + TERMINAL_STREAMS["account-save-chinese"],
    "tls-long-frame": b"\x01" + struct.pack(">IH", 0x100000, ACCOUNT) + bytes(64),
}

# Which targets' corpora each family of seeds goes to.
SEED_TARGETS = [
    (TERMINAL_STREAMS, ["fuzz_frame"]),
    (TERMINAL_LINKS, ["fuzz_terminal_link"]),
    (HOST_STREAMS, ["fuzz_host_answer"]),
    (TERMINAL_SESSIONS, ["fuzz_host_requests"]),
    (STRINGS, ["fuzz_packet_string"]),
    (DISCOVERY, ["fuzz_discovery"]),
    (XML_ANSWERS, ["fuzz_xml_answer"]),
    (JSON_LISTS, ["fuzz_json_list", "fuzz_list_page"]),
    (LIST_PAGES, ["fuzz_list_page"]),
    (CLOUD_ANSWERS, ["fuzz_cloud_answer"]),
    (PROFILE_FLAGS, ["fuzz_profile_flags"]),
    (PROFILES_INI, ["fuzz_profiles_ini"]),
]


def main():
    for seeds, targets in SEED_TARGETS:
        for name, data in seeds.items():
            for target in targets:
                write(target, name, data)
    for name, data in CONFIG_FILES.items():
        if name == "config-json":
            data = data % (ENCIPHERED["192.168.1.10"], ENCIPHERED["8136"])
        if name == "users-json":
            data = data % ENCIPHERED["secret"]
        write("fuzz_config_files", name, data)

if __name__ == "__main__":
    main()
