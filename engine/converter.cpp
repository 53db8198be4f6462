// One record file's conversion: its first read, the format's admission, and the output's phases.

#include "engine/converter.h"

#include <cerrno>
#include <cstring>

#include "engine/text_output.h"
#include "platform/path.h"

namespace tidewell {

// The file under way: what the front half found, and its output once the format has made it.
struct Converter::InHand {
  InHand(platform::System& files, std::string recordFile, const FileTurn& fileTurn,
         const std::string& source)
      : system(files),
        path(std::move(recordFile)),
        relativeFolder(RelativeFolder(source, path)),
        turn(fileTurn) {}
  InHand(const InHand&) = delete;
  InHand& operator=(const InHand&) = delete;
  ~InHand() {
    output.reset();  // it reads through the reader and the file
    if (fd >= 0) system.Close(fd);
  }

  RecordInHand Hand() const { return {path, relativeFolder, turn, facts, *reader}; }

  platform::System& system;
  const std::string path;
  const std::string relativeFolder;
  const FileTurn turn;
  int fd = -1;  // closed with this, unless the file was read whole
  RecordFileFacts facts;
  std::optional<RecordReader> reader;
  std::unique_ptr<FileOutput> output;
};

std::string RelativeFolder(const std::string& szSourcePath, const std::string& recordFile) {
  if (recordFile.size() <= szSourcePath.size() + 1) return {};
  const std::string strTemp = recordFile.substr(szSourcePath.size() + 1);
  const std::size_t cut = platform::LastSeparator(strTemp);
  return cut == std::string::npos ? std::string() : strTemp.substr(0, cut);
}

FormatFactory TextFormatFactory() {
  return [](platform::System& system, const ConvertSetup& setup) {
    return std::make_unique<TextFormat>(system, setup);
  };
}

PreparedFile::~PreparedFile() = default;

Converter::Converter(ConversionEvents& events, platform::System& system)
    : m_events(events), m_system(system), m_head(kHeadBytes + kRecordSlack) {
  SetBatch({});
}

Converter::~Converter() = default;

void Converter::SetBatch(ConvertSetup setup, const FormatFactory& format) {
  m_file.reset();
  m_setup = std::move(setup);
  m_format = format(m_system, m_setup);
}

FileResult Converter::ConvertFile(const std::string& path, const FileTurn& turn) {
  if (std::optional<FileResult> begun = BeginFile(path, turn)) return std::move(*begun);
  WriteOutput();
  return EndFile();
}

std::optional<FileResult> Converter::BeginFile(const std::string& path, const FileTurn& turn) {
  m_file = std::make_unique<InHand>(m_system, path, turn, m_setup.source);
  if (m_abandon.load()) return Finish({});
  OpenedRecordFile opened = OpenRecordFile(m_system, path, m_head);
  m_file->fd = opened.fd;
  m_file->facts = std::move(opened.facts);
  if (opened.cause == Cause::ReadFailed) {
    return Finish(Ended({.cause = Cause::ReadFailed, .recordFile = path, .error = opened.error}));
  }
  if (opened.cause != Cause::None) {
    FileResult passedOver;
    passedOver.outcome = Outcome::NotARecordFile;
    passedOver.cause = opened.cause;
    passedOver.message = std::move(opened.why);
    return Finish(std::move(passedOver));
  }
  if (opened.whole) {
    // One read took it all: its bytes are read from memory, and the file is done with.
    m_system.Close(m_file->fd);
    m_file->fd = -1;
  }
  return Admit(opened.whole ? m_head.data() : nullptr);
}

std::optional<FileResult> Converter::Admit(const std::uint8_t* whole) {
  InHand& file = *m_file;
  if (std::optional<Problem> refused = m_format->Admit(file.facts)) {
    refused->recordFile = file.path;
    return Finish(Ended(std::move(*refused)));
  }
  if (whole != nullptr) {
    file.reader.emplace(whole, file.facts);
  } else {
    file.reader.emplace(m_system, file.fd, file.facts);
  }
  file.output = m_format->Output(file.Hand());
  if (std::optional<FileResult> ended = file.output->Begin(m_events, m_abandon)) {
    return Finish(std::move(*ended));
  }
  return std::nullopt;
}

void Converter::WriteOutput() {
  m_file->output->Write(m_events, m_abandon);
}

FileResult Converter::EndFile() {
  return Finish(m_file->output->End(m_events, m_abandon));
}

FileResult Converter::Finish(FileResult result) {
  result.source = m_file->path;
  if (m_file->facts.IsRecordFile()) result.tailBytes = m_file->facts.tailBytes;
  m_file.reset();
  return result;
}

std::unique_ptr<PreparedFile> Converter::Prepare(const std::string& path, std::size_t index,
                                                 bool large) {
  // An output kept when it exists is decided on the disk as it is at the file's turn.
  if (m_setup.keepExisting) return nullptr;
  // Read into the converter's own buffer, and kept only while its turn may need the bytes.
  OpenedRecordFile opened = OpenRecordFile(m_system, path, m_head);
  // Its turn finds out again why it cannot be read.
  if (opened.cause == Cause::CannotOpen || opened.cause == Cause::ReadFailed) return nullptr;
  const auto close = [&] {
    if (opened.fd >= 0) m_system.Close(opened.fd);
  };
  auto prepared = std::make_unique<PreparedFile>(m_system);
  // A file passed over is closed already.
  const bool identified = (opened.fd >= 0 ? m_system.IdentifyOpen(opened.fd, prepared->identity)
                                          : m_system.Identify(path, prepared->identity)) == 0;
  // Larger than one read, and not asked for: left whole to its turn.
  if (!identified || (!opened.whole && !large)) {
    close();
    return nullptr;
  }
  prepared->path = path;
  prepared->relativeFolder = RelativeFolder(m_setup.source, path);
  prepared->index = index;
  prepared->whole = opened.whole;
  prepared->facts = std::move(opened.facts);
  const FileTurn turn{index, OverwriteAnswer::NotAsked};
  const bool admitted = opened.cause == Cause::None && !m_format->Admit(prepared->facts);
  const RecordReader reader = opened.whole ? RecordReader(m_head.data(), prepared->facts)
                                           : RecordReader(m_system, opened.fd, prepared->facts);
  if (admitted) {
    prepared->ahead = m_format->WriteAhead(
        {prepared->path, prepared->relativeFolder, turn, prepared->facts, reader}, m_abandon);
  }
  close();
  // Not written, a whole file's turn converts it from the bytes read now.
  if (opened.whole && !prepared->Written()) {
    const auto length = static_cast<std::size_t>(prepared->facts.length);
    prepared->content.assign(m_head.begin(), m_head.begin() + static_cast<std::ptrdiff_t>(length));
    prepared->content.resize(length + kRecordSlack, 0);
  }
  return prepared;
}

void Converter::PrepareAgain(PreparedFile& prepared) {
  if (!prepared.FolderMissing() || !prepared.whole) return;
  const RecordReader reader(prepared.content.data(), prepared.facts);
  const FileTurn turn{prepared.index, OverwriteAnswer::NotAsked};
  m_format->WriteAheadAgain({prepared.path, prepared.relativeFolder, turn, prepared.facts, reader},
                            *prepared.ahead, m_abandon);
  if (prepared.Written()) prepared.content = {};
}

FileResult Converter::ConvertFile(PreparedFile& prepared, const FileTurn& turn) {
  FileResult result = Turn(prepared, turn);
  // An output written ahead that did not get its name goes now.
  if (prepared.ahead != nullptr) prepared.ahead->Discard();
  return result;
}

FileResult Converter::Turn(PreparedFile& prepared, const FileTurn& turn) {
  // A record file deleted or replaced since it was read is found so now, as its turn would find
  // it; so is an output named ahead that an earlier file of the list has taken over since.
  platform::FileId id;
  const bool gone = m_system.Identify(prepared.path, id) != 0 ||
                    id.device != prepared.identity.device || id.inode != prepared.identity.inode;
  if (gone || !prepared.Settles() ||
      (prepared.NamedAhead() && m_setup.claims->GivenWay(turn.index))) {
    if (prepared.ahead != nullptr) prepared.ahead->Discard();
    return ConvertFile(prepared.path, turn);
  }
  m_file = std::make_unique<InHand>(m_system, prepared.path, turn, m_setup.source);
  if (m_abandon.load()) return Finish({});
  m_file->facts = prepared.facts;
  if (prepared.Written()) {
    // Written already: its turn names it, or keeps the name it was given.
    m_file->reader.emplace(m_system, -1, m_file->facts);
    m_file->output = m_format->OutputWrittenAhead(m_file->Hand(), *prepared.ahead);
    std::optional<FileResult> result = m_file->output->Begin(m_events, m_abandon);
    return Finish(result ? std::move(*result) : FileResult{});
  }
  // Not written ahead: its turn converts it from the bytes read then.
  const std::size_t size = prepared.content.size() - kRecordSlack;
  m_file->facts = ExamineRecordFile({prepared.content.data(), size}, size);
  if (!m_file->facts.IsRecordFile()) {
    FileResult passedOver;
    passedOver.outcome = Outcome::NotARecordFile;
    passedOver.cause = m_file->facts.signature ? Cause::ShorterThanHeader : Cause::NoSignature;
    passedOver.message = m_file->facts.WhyNotRecordFile();
    return Finish(std::move(passedOver));
  }
  if (std::optional<FileResult> result = Admit(prepared.content.data())) return std::move(*result);
  WriteOutput();
  return EndFile();
}

}  // namespace tidewell
