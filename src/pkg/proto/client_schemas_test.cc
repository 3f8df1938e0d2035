// The desktop client's schemas (common, backuphistory, settings, observation,
// status, photos) are in the process-wide generated pool at start-up, each
// message with a generated prototype, their public imports make the imported
// types visible to an importer, and their messages carry the agreed wire
// encoding. Like registration_test.cc this file includes no generated header:
// nothing but linking zarvo_proto whole brings the generated code in.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;
using google::protobuf::FileDescriptorProto;
using google::protobuf::Message;
using google::protobuf::MessageFactory;

// Generated code registers its files here during static initialization, so linking alone fills the
// pool before any test runs.
const DescriptorPool& Pool() { return *DescriptorPool::generated_pool(); }

// Every message below `message` (itself included), leaving out the entry
// types that the compiler makes for map fields.
void CollectMessages(const Descriptor* message, std::vector<const Descriptor*>& out) {
  // A map field is stored as a repeated nested message flagged map_entry. Counting it would raise
  // the totals by one for each map field in a schema.
  if (message->options().map_entry()) return;
  out.push_back(message);
  for (int i = 0; i < message->nested_type_count(); ++i) CollectMessages(message->nested_type(i), out);
}

// Covers enums declared inside the message at any depth; the caller adds those declared at file
// level.
int CountEnums(const Descriptor* message) {
  int count = message->enum_type_count();
  for (int i = 0; i < message->nested_type_count(); ++i) count += CountEnums(message->nested_type(i));
  return count;
}

TEST(ClientSchemas, EveryFileMessageAndEnumIsRegisteredWithAGeneratedPrototype) {
  struct Case {
    const char* file;
    const char* package;
    int messages;  // nested ones included, map entries not
    int enums;     // nested ones included
    int services;
  };
  // The totals are exact, so adding or removing a message, enum or service in a schema means
  // changing its row here.
  const Case cases[] = {
      {"common.proto", "common", 2, 1, 0},
      {"backuphistory.proto", "backuphistory", 4, 0, 0},
      {"settings.proto", "settings", 5, 2, 0},
      {"observation.proto", "observation", 6, 2, 0},
      {"status.proto", "status", 15, 5, 0},
      {"photos.proto", "photos", 76, 7, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const FileDescriptor* file = Pool().FindFileByName(c.file);
    // ASSERT leaves the whole test, not just this case, so the files after a missing one are not
    // checked in that run.
    ASSERT_NE(file, nullptr) << "not registered";
    EXPECT_EQ(file->package(), c.package);
    EXPECT_EQ(file->options().csharp_namespace(), c.package);

    std::vector<const Descriptor*> messages;
    // Starts with the file-level enums, then each top-level message adds its own. One enum at file
    // level and one inside a nested message give 2.
    int enums = file->enum_type_count();
    for (int i = 0; i < file->message_type_count(); ++i) {
      CollectMessages(file->message_type(i), messages);
      enums += CountEnums(file->message_type(i));
    }
    EXPECT_EQ(static_cast<int>(messages.size()), c.messages);
    EXPECT_EQ(enums, c.enums);
    EXPECT_EQ(file->service_count(), c.services);

    for (const Descriptor* message : messages) {
      SCOPED_TRACE(message->full_name());
      // Descriptors are unique within a pool, so comparing pointers proves that the name leads to
      // this very type and not to an equal copy.
      EXPECT_EQ(Pool().FindMessageTypeByName(message->full_name()), message);
      // A descriptor describes a type but does not prove that its C++ class is linked. The
      // generated factory gives null when it has no class for it.
      const Message* prototype = MessageFactory::generated_factory()->GetPrototype(message);
      ASSERT_NE(prototype, nullptr) << "no generated code linked";
      EXPECT_EQ(prototype->GetDescriptor(), message);
    }
    for (int i = 0; i < file->enum_type_count(); ++i) {
      EXPECT_EQ(Pool().FindEnumTypeByName(file->enum_type(i)->full_name()), file->enum_type(i));
    }
  }
  const auto* photos = Pool().FindServiceByName("photos.Photos");
  ASSERT_NE(photos, nullptr);
  EXPECT_EQ(photos->method_count(), 21);
}

// A schema names types of another file only through the files it imports,
// public imports of those included.
TEST(ClientSchemas, PublicImportsExposeTheImportedTypesToAnImporter) {
  struct Case {
    const char* name;
    const char* imports;
    std::vector<std::string> types;
    bool visible;
  };
  // The importer lists one file only, so a type from another file resolves just when that file
  // passes it on. The settings row is the counterexample: .common.Count exists in the pool, but
  // settings.proto does not lead to it.
  const Case cases[] = {
      {"backuphistory passes on common", "backuphistory.proto", {".common.Count", ".common.Color"}, true},
      {"status passes on zerror, backuphistory and common",
       "status.proto",
       {".zerror.BackupError", ".zerror.SyncNonBlockingError", ".backuphistory.History", ".common.Count"},
       true},
      {"photos passes on common", "photos.proto", {".common.Count"}, true},
      {"settings imports nothing", "settings.proto", {".common.Count"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A pool layered over the generated one: dependencies are found underneath, while
    // importer.proto is built in the upper layer. A new pool for each case lets the same file name
    // be used again.
    DescriptorPool pool(&Pool());
    FileDescriptorProto importer;
    importer.set_name("importer.proto");
    importer.set_syntax("proto3");
    importer.set_package("importer");
    importer.add_dependency(c.imports);
    auto* message = importer.add_message_type();
    message->set_name("Uses");
    for (size_t i = 0; i < c.types.size(); ++i) {
      auto* field = message->add_field();
      field->set_name("f" + std::to_string(i + 1));
      // Field numbers start at 1 because 0 is not a valid number; the second type of a case
      // becomes field f2 with number 2.
      field->set_number(static_cast<int>(i + 1));
      field->set_label(google::protobuf::FieldDescriptorProto::LABEL_OPTIONAL);
      // The leading dot makes the name absolute, so it is not searched for relative to package
      // importer. The field's type is left unset, and the pool derives it from what the name
      // resolves to.
      field->set_type_name(c.types[i]);
    }
    // Gathers the builder's messages as text, so that a failed expectation can print them and the
    // refused case can be checked for its cause.
    struct : DescriptorPool::ErrorCollector {
      std::string errors;
      void AddError(const std::string&, const std::string&, const google::protobuf::Message*, ErrorLocation,
                    const std::string& message) override {
        errors += message + "\n";
      }
    } collector;
    const FileDescriptor* built = pool.BuildFileCollectingErrors(importer, &collector);
    EXPECT_EQ(built != nullptr, c.visible) << collector.errors;
    if (!c.visible) {
      // A null result alone could come from any mistake in the importer; the text shows that the
      // missing import was the reason.
      EXPECT_NE(collector.errors.find("not imported"), std::string::npos) << collector.errors;
    }
  }
}

// Reads two hex digits per byte and skips spaces, so "ac 02" gives two bytes. A single digit left
// at the end is dropped, and a pair that does not start with a hex digit makes std::stoi throw.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  std::string digits;
  for (char ch : hex) {
    if (ch == ' ') continue;
    digits += ch;
    if (digits.size() == 2) {
      bytes += static_cast<char>(std::stoi(digits, nullptr, 16));
      digits.clear();
    }
  }
  return bytes;
}

// Each case fills a message by field names and compares its encoding with
// bytes worked out by hand from the field numbers and types: fields declared
// out of number order, high numbers, empty oneof members, zero-valued oneof
// members, maps and packed lists. The bytes decode back to an equal message.
TEST(ClientSchemas, MessagesEncodeToTheAgreedBytesAndDecodeBack) {
  struct Case {
    const char* type;
    const char* text;
    const char* wire;
  };
  // A key is the field number times 8 plus the wire type, as a varint. In "b0 06 01" the key is
  // 0x30 + 6 * 128 = 816, so field 102 as a varint with value 1. In the packed list, 300 is 2 *
  // 128 + 44, written "ac 02". "2a 02 12 00" and "2a 00" differ because a chosen oneof member is
  // written even when empty; for the same reason UNKNOWN_COLLECTION gives "08 00", where an
  // ordinary proto3 zero would be left out.
  const Case cases[] = {
      {"common.Count", "Files: 1 Bytes: 2 Folders: 3", "08 01 10 02 18 03"},
      {"common.Color", "r: 255 b: 1", "08 ff 01 18 01"},
      {"backuphistory.Storage",
       R"(History { key: "a" value { Histories { Path: "p" Upload { Started { Files: 1 } } Started: 5
          Finished: true Total { Folders: 2 } } } })",
       "0a 18 0a 01 61 12 13 0a 11 0a 01 70 12 04 0a 02 08 01 18 05 28 01 32 02 18 02"},
      {"settings.Settings",
       R"(User { MaxChecksumThreads: 4 ShareCapturedScreenshots: true BackupScheduleMode: Scheduled }
          Sync { Error: "e" } DiagnosticUpload: StackOnly)",
       "0a 08 78 04 b0 06 01 90 08 04 12 03 22 01 65 18 02"},
      {"observation.File", R"(ObservationID: 7 Path: "x" Action: Finished IDX: 1)", "08 07 1a 01 78 20 0a f8 06 01"},
      {"observation.Group", "Rate: 1 ChecksumRate: 2 RateLimitedFor: 3", "30 01 58 03 60 02"},
      {"status.Status", "Backup { disabled {} }", "2a 02 12 00"},
      {"status.Status", "Backup {}", "2a 00"},
      {"status.BackupStatus",
       R"(enabled { deviceName: "d" Backups { ID: 1 LastUpdateMS: 2 History { Path: "p" }
          ErrorFiles { code: RootDeleted } } })",
       "0a 13 0a 01 64 12 0e 08 01 5a 02 08 02 78 02 92 03 03 0a 01 70"},
      {"status.Status", "Sync { SyncState: Stuck NonBlockingErrors { code: Locked folder: true } }",
       "1a 0a 50 03 a2 06 05 08 90 03 20 01"},
      {"status.User", R"(Fullname: "f" device { Type: CLI } messages { Severity: Critical })",
       "32 02 18 0c 3a 01 66 a2 06 02 28 64"},
      {"photos.CollectionRef", "well_known_collection: UNKNOWN_COLLECTION", "08 00"},
      {"photos.Photo", R"(ref { md5: "m" } id_deprecated: "i" Location: "L" collection_ref { share_id: "s" })",
       "0a 01 69 22 03 0a 01 6d 62 01 4c c2 3e 03 1a 01 73"},
      {"photos.PreparePhotosDownloadRequest", R"(timeline {} path: "p")", "1a 00 52 01 70"},
      {"photos.PreparePhotosDownloadResponse", R"(counting { id: "i" count { Files: 2 } })",
       "12 07 0a 01 69 12 02 08 02"},
      {"photos.TimelineDayBatch", R"(date_string: "d" cursors: 1 cursors: 300)", "0a 01 64 12 03 01 ac 02"},
      {"photos.GetThumbRequest", "size { custom { mode: SCALE } } edit { crop { left: 0.5 } }",
       "12 04 12 02 18 04 1a 0b 0a 09 09 00 00 00 00 00 00 e0 3f"},
      {"photos.CollectionListChange", R"(metadata_changed { title: "t" })", "1a 03 12 01 74"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " { " + c.text + " }");
    const Descriptor* type = Pool().FindMessageTypeByName(c.type);
    ASSERT_NE(type, nullptr);
    const Message* prototype = MessageFactory::generated_factory()->GetPrototype(type);
    ASSERT_NE(prototype, nullptr);

    // The prototype is shared and owned by the factory, so the test fills a new instance, which
    // the caller owns.
    std::unique_ptr<Message> message(prototype->New());
    // Text format looks fields and enum values up by name, so a renamed one fails here, before any
    // bytes are compared.
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.text, message.get()));
    // Bytes follow field numbers, not the order of the text: status.User names Fullname (7) first,
    // but device (6) leads the output. Map entries have no guaranteed order, so a map in these
    // cases must hold a single entry to stay comparable.
    EXPECT_EQ(message->SerializeAsString(), FromHex(c.wire));

    std::unique_ptr<Message> decoded(prototype->New());
    // Decodes the handwritten bytes, not the output just produced, so reading is checked
    // independently of writing.
    ASSERT_TRUE(decoded->ParseFromString(FromHex(c.wire)));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*decoded, *message))
        << decoded->DebugString();
  }
}

}  // namespace
