/*
 * Hands the plist bytes to a Python child on stdin and parses the JSON it prints, so the checks
 * rest on an independent decoder.
 */
#include "PlistCheck.h"

#include <QJsonDocument>
#include <QProcess>

QJsonObject decodeWithPlistlib(const std::vector<uint8_t>& plist, bool* ok)
{
    static const char* script = R"(
import sys, plistlib, json
data = sys.stdin.buffer.read()
fmt = 'bin' if data.startswith(b'bplist00') else 'other'
obj = plistlib.loads(data)
def conv(o):
    if isinstance(o, bytes): return {'$data': o.hex()}
    if isinstance(o, bool): return {'$bool': o}
    if isinstance(o, dict): return {k: conv(v) for k, v in o.items()}
    if isinstance(o, list): return [conv(v) for v in o]
    return o
print(json.dumps({'format': fmt, 'root': conv(obj)}))
)";
    QProcess p;
    p.start("/usr/bin/python3", {"-c", script});
    p.waitForStarted();
    p.write(reinterpret_cast<const char*>(plist.data()), qint64(plist.size()));
    // The script reads stdin to its end, so without this close it would never start decoding.
    p.closeWriteChannel();
    p.waitForFinished(10000);
    const QJsonDocument doc = QJsonDocument::fromJson(p.readAllStandardOutput());
    *ok = p.exitCode() == 0 && doc.isObject();
    return doc.object();
}
