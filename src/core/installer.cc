#include "core/installer.h"
#include "data_files.h"

#include <chrono>

#include "os/exe_name.h"
#include "os/files.h"
#include "os/http_client.h"
#include "os/paths.h"
#include "os/sha256.h"
#include "util/zip_reader.h"

namespace murn {

namespace {

// A file system failure as the error text of the attempt: the operation, the file and the
// system's own description.
std::unexpected<Error> fileError(const std::string& what, const std::string& path,
                                 const Error& cause) {
  return fail(what + " " + path + ": " + cause.text, cause.code);
}

// The response body, read into memory under the ceiling, with progress per piece.
Result<std::string> fetchArchive(const std::string& url, const DownloadProgress& progress) {
  std::string body;
  bool tooBig = false;
  HttpRequest req;
  req.url = url;
  req.timeout = std::chrono::seconds(300);
  req.maxBody = UINT64_MAX;  // the ceiling is ours, below
  // Only a 200 answer's body is read: an error page never reaches the progress or the ceiling.
  req.onHead = [](const HttpResponse& head) { return head.status == 200; };
  req.onChunk = [&](std::string_view piece, int64_t, int64_t total) {
    if (body.empty() && total > 0 && total <= maxCoreArchive) body.reserve(total);
    while (!piece.empty()) {
      std::string_view part = piece.substr(0, downloadPiece);
      piece.remove_prefix(part.size());
      body.append(part);
      if (progress) progress(static_cast<int64_t>(body.size()), total);
      if (static_cast<int64_t>(body.size()) > maxCoreArchive) {
        tooBig = true;
        body = std::string();  // give the memory back at once
        return false;
      }
    }
    return true;
  };
  HttpClient client;
  Result<HttpResponse> resp = client.send(req);
  if (tooBig) return fail("слишком большой файл");
  if (int status = TRY(std::move(resp)).status; status != 200) {
    return fail("HTTP " + std::to_string(status));
  }
  return body;
}

// Streams the entry into `part` (created or truncated, 0666 less the umask), closing it on every
// way out.
Status writeEntry(const ZipReader& zip, const ZipEntry& entry, const std::string& part) {
  Result<FileWriter> out = FileWriter::create(part, 0666);
  if (!out) return fileError("open", part, out.error());
  Status copied = zip.extract(entry, [&](std::string_view piece) -> Status {
    if (Status wrote = out->write(piece); !wrote) return fileError("write", part, wrote.error());
    return {};
  });
  if (!copied) return copied;
  if (Status closed = out->close(); !closed) return fileError("close", part, closed.error());
  return {};
}

}  // namespace

std::string coreFileName() {
  return std::string("sing-box") + exeSuffix;
}

std::string coreExe(const std::string& dataDir) {
  return joinPath(joinPath(coreFolder(dataDir), coreVersion), coreFileName());
}

std::string findCore(const std::string& dataDir, const std::string& programDir) {
  if (!programDir.empty()) {
    std::string beside = joinPath(programDir, coreFileName());
    if (fileExists(beside)) return beside;
  }
  std::string installed = coreExe(dataDir);
  return fileExists(installed) ? installed : "";
}

Status downloadCoreFrom(const std::string& url, const std::string& sum, const std::string& dest,
                        const DownloadProgress& progress) {
  std::string body = TRY(fetchArchive(url, progress));

  if (sha256Hex(body) != sum)
    return fail("контрольная сумма ядра не совпала — файл повреждён или подменён");

  Result<ZipReader> zip = ZipReader::open(body);
  if (!zip) return fail("архив повреждён: " + zip.error().text);
  const ZipEntry* entry = zip->findBaseName("sing-box.exe");
  if (!entry) return fail("в архиве нет sing-box.exe");
  TRY(zip->check(*entry));

  TRY(makeDirs(parentDir(dest)));
  const std::string part = dest + ".part";
  TRY(writeEntry(*zip, *entry, part));
  return renameFile(part, dest);
}

Status downloadCore(const std::vector<std::string>& urls, const std::string& sum,
                    const std::string& dest, const DownloadProgress& progress) {
  Error last;
  for (const std::string& url : urls) {
    Status s = downloadCoreFrom(url, sum, dest, progress);
    if (s) return s;
    last = s.error();
  }
  return fail("не удалось скачать ядро VPN: " + last.text + ". Скачайте sing-box " + coreVersion +
                  " для Windows (amd64) с " + coreReleasePage +
                  " и положите sing-box.exe рядом с MURN.exe",
              last.code);
}

}  // namespace murn
