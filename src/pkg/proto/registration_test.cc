// Every message, enumeration and service of the listed schemas is in the
// process-wide generated pool, with a generated prototype, before any code
// names a generated type. This file deliberately includes no generated
// header: had the generated objects come from a static library, the linker
// would have dropped them and the lookups below would fail.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>

#include <set>
#include <string>

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;

// What one .proto file is expected to declare. Names are fully qualified and kept in sets, so the
// order of declaration in the schema has no effect on the comparison.
struct Schema {
  // The path under which the file was registered when its code was generated. It is the lookup key
  // for FindFileByName, so it has to match character for character, directories included.
  std::string file;
  // Messages at every nesting depth, such as both no.zarvo.openapi.PurchaseRef and
  // no.zarvo.openapi.PurchaseRef.Renew. Listing only the outer message makes the comparison fail.
  std::set<std::string> messages;
  // Enumerations at file level together with those declared inside messages; zerror.proto has both
  // kinds, in zerror.SyncFileErrorCode and zerror.Error.Code.
  std::set<std::string> enums;
  // The default lets an entry stop after its enums. An omitted set is still compared, so leaving
  // it off states that the file declares no service.
  std::set<std::string> services = {};
};

// Both tests walk this table, so a schema is checked only once it has an entry here. Within an
// entry the lists must be complete: adding, renaming or removing a message, enumeration or service
// in a listed schema needs the same change here. An entry with empty sets, such as
// google/api/annotations.proto, still checks that the file is registered and that it declares none
// of the three kinds.
const Schema kSchemas[] = {
    {"zerror.proto",
     {"zerror.Error", "zerror.SyncNonBlockingError", "zerror.SyncBlockingError",
      "zerror.SyncUnhandledError", "zerror.BackupError", "zerror.TransferError"},
     {"zerror.Error.Code", "zerror.BackupError.Code", "zerror.TransferError.Code",
      "zerror.SyncFileErrorCode"}},
    {"feedback.proto",
     {"Message", "Metadata", "OsInfo", "Comment"},
     {"Emotion"}},
    // The HTTP annotations the cloud services are declared with.
    {"google/api/http.proto",
     {"google.api.Http", "google.api.HttpRule", "google.api.CustomHttpPattern"},
     {}},
    {"google/api/annotations.proto", {}, {}},
    {"no/zarvo/openapi/avatar.proto",
     {"no.zarvo.openapi.Avatar"},
     {}},
    {"no/zarvo/openapi/clientstate.proto",
     {"no.zarvo.openapi.ClientState"},
     {}},
    {"no/zarvo/openapi/color.proto",
     {"no.zarvo.openapi.Color"},
     {}},
    {"no/zarvo/openapi/location.proto",
     {"no.zarvo.openapi.GeoBounds", "no.zarvo.openapi.GeoCoordinates"},
     {}},
    {"no/zarvo/openapi/storage.proto",
     {"no.zarvo.openapi.Storage"},
     {}},
    {"no/zarvo/openapi/userseats.proto",
     {"no.zarvo.openapi.UserSeats"},
     {}},
    {"no/zarvo/openapi/void.proto",
     {"no.zarvo.openapi.Void"},
     {}},
    {"no/zarvo/openapi/month.proto",
     {},
     {"no.zarvo.openapi.Month"},
     {}},
    {"no/zarvo/openapi/language.proto",
     {},
     {"no.zarvo.openapi.Language"},
     {}},
    {"no/zarvo/openapi/credentials.proto",
     {"no.zarvo.openapi.Challenges", "no.zarvo.openapi.Credentials"},
     {"no.zarvo.openapi.Challenge"},
     {}},
    {"no/zarvo/openapi/federation.proto",
     {"no.zarvo.openapi.FederationIntent", "no.zarvo.openapi.FederationIntent.Login",
      "no.zarvo.openapi.FederationIntent.Signup"},
     {"no.zarvo.openapi.FederationType"},
     {}},
    {"no/zarvo/openapi/country.proto",
     {},
     {"no.zarvo.openapi.Country"},
     {}},
    {"no/zarvo/openapi/error.proto",
     {},
     {"no.zarvo.openapi.ErrorType"},
     {}},
    {"no/zarvo/openapi/mask.proto",
     {"no.zarvo.openapi.FieldMask", "no.zarvo.openapi.FieldMask.Include"},
     {}},
    {"no/zarvo/openapi/ref.proto",
     {"no.zarvo.openapi.ArchiveRef", "no.zarvo.openapi.CommentRef", "no.zarvo.openapi.ContentRef",
      "no.zarvo.openapi.ContentRefs", "no.zarvo.openapi.DeviceLoginCodeRef",
      "no.zarvo.openapi.DownloadRef", "no.zarvo.openapi.DownloadRef.Refs",
      "no.zarvo.openapi.EmailVerificationRef", "no.zarvo.openapi.ExternalLinkRef",
      "no.zarvo.openapi.FaceRef", "no.zarvo.openapi.FamilyInviteRef",
      "no.zarvo.openapi.FederatedIdentityRef", "no.zarvo.openapi.FileOrFolderRef",
      "no.zarvo.openapi.FileRevisionRef", "no.zarvo.openapi.HelpArticle",
      "no.zarvo.openapi.InstallationCodeRef", "no.zarvo.openapi.LoginFlowRef",
      "no.zarvo.openapi.OrderRef", "no.zarvo.openapi.PasswordResetKeyRef",
      "no.zarvo.openapi.PayPalFlowRef", "no.zarvo.openapi.PhotoAlbumRef",
      "no.zarvo.openapi.PhotoInAlbumRef", "no.zarvo.openapi.PhotoRef", "no.zarvo.openapi.PhotosRef",
      "no.zarvo.openapi.PublicShareRef", "no.zarvo.openapi.PurchaseRef",
      "no.zarvo.openapi.PurchaseRef.Renew", "no.zarvo.openapi.PurchaseRef.Upgrade",
      "no.zarvo.openapi.ResendVerificationEmailRef", "no.zarvo.openapi.SettingsRef",
      "no.zarvo.openapi.SettingsRef.Notifications", "no.zarvo.openapi.SettingsRef.PaymentInfo",
      "no.zarvo.openapi.SettingsRef.Security", "no.zarvo.openapi.SupportRef",
      "no.zarvo.openapi.SyncFolderRef", "no.zarvo.openapi.TrashRef",
      "no.zarvo.openapi.VippsFlowRef", "no.zarvo.openapi.VoucherRef"},
     {"no.zarvo.openapi.SettingsRef.Notifications.Type"},
     {}},
    {"no/zarvo/openapi/ping.proto",
     {"no.zarvo.openapi.PingRequest", "no.zarvo.openapi.PingResponse"},
     {},
     {"no.zarvo.openapi.PingService"}},
    {"no/zarvo/openapi/video.proto",
     {"no.zarvo.openapi.GetPlaylistLinkRequest", "no.zarvo.openapi.GetPlaylistLinkResponse"},
     {},
     {"no.zarvo.openapi.VideoService"}},
    {"no/zarvo/openapi/wopi.proto",
     {"no.zarvo.openapi.GetLinksRequest", "no.zarvo.openapi.GetLinksResponse",
      "no.zarvo.openapi.GetLinksResponse.DisabledByOwner",
      "no.zarvo.openapi.GetLinksResponse.Links", "no.zarvo.openapi.UpdateWopiConsentRequest",
      "no.zarvo.openapi.UpdateWopiConsentResponse"},
     {"no.zarvo.openapi.WopiActionType", "no.zarvo.openapi.WopiConsent"},
     {"no.zarvo.openapi.WopiService"}},
    {"no/zarvo/protobuf/list.proto",
     {"no.zarvo.protobuf.AnyList", "no.zarvo.protobuf.BoolList", "no.zarvo.protobuf.BytesList",
      "no.zarvo.protobuf.DoubleList", "no.zarvo.protobuf.FloatList", "no.zarvo.protobuf.Int32List",
      "no.zarvo.protobuf.Int64List", "no.zarvo.protobuf.StringList", "no.zarvo.protobuf.UInt32List",
      "no.zarvo.protobuf.UInt64List"},
     {}},
    {"no/zarvo/protobuf/map.proto",
     {"no.zarvo.protobuf.StringMap"},
     {}},
    {"no/zarvo/protobuf/stream.proto",
     {"no.zarvo.protobuf.Stream"},
     {}},
    {"no/zarvo/protobuf/wrappers.proto",
     {"no.zarvo.protobuf.BoolValue", "no.zarvo.protobuf.BytesValue",
      "no.zarvo.protobuf.DoubleValue", "no.zarvo.protobuf.FloatValue",
      "no.zarvo.protobuf.Int32Value", "no.zarvo.protobuf.Int64Value",
      "no.zarvo.protobuf.StringValue", "no.zarvo.protobuf.UInt32Value",
      "no.zarvo.protobuf.UInt64Value"},
     {}},
    {"no/zarvo/openapi/job/v1/job.v1.proto",
     {"no.zarvo.openapi.job.v1.BackgroundJob", "no.zarvo.openapi.job.v1.GetBackgroundJobRequest",
      "no.zarvo.openapi.job.v1.GetBackgroundJobResponse",
      "no.zarvo.openapi.job.v1.GetBackgroundJobResponse.NotFound",
      "no.zarvo.openapi.job.v1.GetBackgroundJobResponse.InProgress",
      "no.zarvo.openapi.job.v1.GetBackgroundJobResponse.Success",
      "no.zarvo.openapi.job.v1.GetBackgroundJobResponse.Failed"},
     {},
     {"no.zarvo.openapi.job.v1.BackgroundJobService"}},
    {"no/zarvo/openapi/file/file.v2.proto",
     {"no.zarvo.openapi.file.v2.PathItem", "no.zarvo.openapi.file.v2.FormParameter",
      "no.zarvo.openapi.file.v2.DownloadZipResponse", "no.zarvo.openapi.file.v2.DownloadZipRequest",
      "no.zarvo.openapi.file.v2.FileRevision", "no.zarvo.openapi.file.v2.RetryAfterError",
      "no.zarvo.openapi.file.v2.InvalidPathError", "no.zarvo.openapi.file.v2.GetPathRequest",
      "no.zarvo.openapi.file.v2.GetPathResponse", "no.zarvo.openapi.file.v2.AllocateRequest",
      "no.zarvo.openapi.file.v2.AllocateResponse",
      "no.zarvo.openapi.file.v2.AllocateResponse.AllocateErrorMessage",
      "no.zarvo.openapi.file.v2.SearchRequest", "no.zarvo.openapi.file.v2.SearchResponse",
      "no.zarvo.openapi.file.v2.CreateFolderRequest",
      "no.zarvo.openapi.file.v2.CreateFolderResponse", "no.zarvo.openapi.file.v2.MoveRequest",
      "no.zarvo.openapi.file.v2.MoveResponse",
      "no.zarvo.openapi.file.v2.MoveResponse.MoveErrorMessage",
      "no.zarvo.openapi.file.v2.CopyRequest", "no.zarvo.openapi.file.v2.CopyResponse",
      "no.zarvo.openapi.file.v2.CopyResponse.CopyErrorMessage",
      "no.zarvo.openapi.file.v2.DeleteRequest", "no.zarvo.openapi.file.v2.DeleteResponse",
      "no.zarvo.openapi.file.v2.RestoreRequest", "no.zarvo.openapi.file.v2.RestoreResponse",
      "no.zarvo.openapi.file.v2.DeletePermanentlyRequest",
      "no.zarvo.openapi.file.v2.DeletePermanentlyResponse",
      "no.zarvo.openapi.file.v2.ListRevisionsRequest",
      "no.zarvo.openapi.file.v2.ListRevisionsResponse", "no.zarvo.openapi.file.v2.SimpleFile",
      "no.zarvo.openapi.file.v2.Item", "no.zarvo.openapi.file.v2.SimpleFolder",
      "no.zarvo.openapi.file.v2.ListFolderRequest", "no.zarvo.openapi.file.v2.ListFolderResponse",
      "no.zarvo.openapi.file.v2.ListFolderItemResponse", "no.zarvo.openapi.file.v2.ListFolderStats",
      "no.zarvo.openapi.file.v2.ListFolderItemStreamResponse",
      "no.zarvo.openapi.file.v2.ListFolderStreamRequest",
      "no.zarvo.openapi.file.v2.RecentFilesRequest", "no.zarvo.openapi.file.v2.RecentFilesResponse"},
     {"no.zarvo.openapi.file.v2.GetPathRequest.Sort",
      "no.zarvo.openapi.file.v2.AllocateResponse.AllocateError",
      "no.zarvo.openapi.file.v2.CreateFolderRequest.ConflictHandler",
      "no.zarvo.openapi.file.v2.CreateFolderResponse.CreateFolderError",
      "no.zarvo.openapi.file.v2.MoveRequest.ConflictHandler",
      "no.zarvo.openapi.file.v2.MoveResponse.MoveError",
      "no.zarvo.openapi.file.v2.CopyRequest.ConflictHandler",
      "no.zarvo.openapi.file.v2.CopyResponse.CopyError", "no.zarvo.openapi.file.v2.ItemType",
      "no.zarvo.openapi.file.v2.ItemKind", "no.zarvo.openapi.file.v2.ItemAction",
      "no.zarvo.openapi.file.v2.FileState", "no.zarvo.openapi.file.v2.AllocateConflictHandler",
      "no.zarvo.openapi.file.v2.FileSystemError"},
     {"no.zarvo.openapi.file.v2.FileService"}},
    {"no/zarvo/openapi/customer/customer.v2.proto",
     {"no.zarvo.openapi.customer.v2.BrandingInfo", "no.zarvo.openapi.customer.v2.Business",
      "no.zarvo.openapi.customer.v2.Family", "no.zarvo.openapi.customer.v2.AccountLock",
      "no.zarvo.openapi.customer.v2.IntercomConfig", "no.zarvo.openapi.customer.v2.WebSettings",
      "no.zarvo.openapi.customer.v2.UserSettings", "no.zarvo.openapi.customer.v2.Message",
      "no.zarvo.openapi.customer.v2.Customer", "no.zarvo.openapi.customer.v2.Customer.OnBoarding",
      "no.zarvo.openapi.customer.v2.GetCustomerRequest",
      "no.zarvo.openapi.customer.v2.GetCustomerResponse",
      "no.zarvo.openapi.customer.v2.LanguageValue",
      "no.zarvo.openapi.customer.v2.PatchCustomerRequest",
      "no.zarvo.openapi.customer.v2.PatchCustomerResponse",
      "no.zarvo.openapi.customer.v2.FamilyInvite", "no.zarvo.openapi.customer.v2.CreateInvite",
      "no.zarvo.openapi.customer.v2.CreateInvite.EmailInvite",
      "no.zarvo.openapi.customer.v2.CreateInvite.SmsInvite",
      "no.zarvo.openapi.customer.v2.SendFamilyInviteRequest",
      "no.zarvo.openapi.customer.v2.SendFamilyInviteResponse",
      "no.zarvo.openapi.customer.v2.GetFamilyRequest",
      "no.zarvo.openapi.customer.v2.GetFamilyResponse",
      "no.zarvo.openapi.customer.v2.ChangeEmailRequest",
      "no.zarvo.openapi.customer.v2.ChangeEmailResponse",
      "no.zarvo.openapi.customer.v2.TerminateAccountRequest",
      "no.zarvo.openapi.customer.v2.TerminateAccountRequest.Survey",
      "no.zarvo.openapi.customer.v2.TerminateAccountResponse",
      "no.zarvo.openapi.customer.v2.DowngradeAccountRequest",
      "no.zarvo.openapi.customer.v2.DowngradeAccountResponse",
      "no.zarvo.openapi.customer.v2.RevokeFamilyInviteRequest",
      "no.zarvo.openapi.customer.v2.RevokeFamilyInviteResponse",
      "no.zarvo.openapi.customer.v2.AcceptFamilyInviteRequest",
      "no.zarvo.openapi.customer.v2.AcceptFamilyInviteResponse",
      "no.zarvo.openapi.customer.v2.SetOnboardingTaskRequest",
      "no.zarvo.openapi.customer.v2.SetOnboardingTaskResponse",
      "no.zarvo.openapi.customer.v2.ApproveLoginRequest",
      "no.zarvo.openapi.customer.v2.ApproveLoginResponse",
      "no.zarvo.openapi.customer.v2.CreateIdentityLinkRequest",
      "no.zarvo.openapi.customer.v2.CreateIdentityLinkResponse"},
     {"no.zarvo.openapi.customer.v2.WebSettings.ViewMode",
      "no.zarvo.openapi.customer.v2.Message.Importance",
      "no.zarvo.openapi.customer.v2.Message.Type", "no.zarvo.openapi.customer.v2.Customer.TFAType",
      "no.zarvo.openapi.customer.v2.ChangeEmailResponse.ChangeEmailResult",
      "no.zarvo.openapi.customer.v2.AccountType", "no.zarvo.openapi.customer.v2.SubscriptionType",
      "no.zarvo.openapi.customer.v2.LockCause", "no.zarvo.openapi.customer.v2.PhotoState",
      "no.zarvo.openapi.customer.v2.QuotaState", "no.zarvo.openapi.customer.v2.InviteState",
      "no.zarvo.openapi.customer.v2.TerminationSurveyCategory"},
     {"no.zarvo.openapi.customer.v2.CustomerService"}},
    {"no/zarvo/openapi/auth/v2/auth.v2.proto",
     {"no.zarvo.openapi.auth.v2.ConfirmTFARequest",
      "no.zarvo.openapi.auth.v2.ConfirmTFARequest.ConfirmSMSTFARequest",
      "no.zarvo.openapi.auth.v2.ConfirmTFARequest.ConfirmTOTPRequest",
      "no.zarvo.openapi.auth.v2.ConfirmTFAResponse",
      "no.zarvo.openapi.auth.v2.DeleteSessionRequest",
      "no.zarvo.openapi.auth.v2.DeleteSessionResponse",
      "no.zarvo.openapi.auth.v2.DisableTFARequest", "no.zarvo.openapi.auth.v2.DisableTFAResponse",
      "no.zarvo.openapi.auth.v2.Event", "no.zarvo.openapi.auth.v2.GenerateLoginTokenRequest",
      "no.zarvo.openapi.auth.v2.GenerateLoginTokenResponse",
      "no.zarvo.openapi.auth.v2.InitializeIdentityLinkingRequest",
      "no.zarvo.openapi.auth.v2.InitializeIdentityLinkingResponse",
      "no.zarvo.openapi.auth.v2.InitializeTFARequest",
      "no.zarvo.openapi.auth.v2.InitializeTFARequest.InitializeSMSTFARequest",
      "no.zarvo.openapi.auth.v2.InitializeTFARequest.InitializeTOTPRequest",
      "no.zarvo.openapi.auth.v2.InitializeTFAResponse",
      "no.zarvo.openapi.auth.v2.InitializeTFAResponse.InitializeSMSTFAResponse",
      "no.zarvo.openapi.auth.v2.InitializeTFAResponse.InitializeTOTPResponse",
      "no.zarvo.openapi.auth.v2.LinkedIdentity", "no.zarvo.openapi.auth.v2.ListEventsRequest",
      "no.zarvo.openapi.auth.v2.ListEventsResponse",
      "no.zarvo.openapi.auth.v2.ListLinkedIdentitiesRequest",
      "no.zarvo.openapi.auth.v2.ListLinkedIdentitiesResponse",
      "no.zarvo.openapi.auth.v2.ListSessionsRequest",
      "no.zarvo.openapi.auth.v2.ListSessionsResponse",
      "no.zarvo.openapi.auth.v2.RegisterSessionRequest",
      "no.zarvo.openapi.auth.v2.RegisterSessionResponse", "no.zarvo.openapi.auth.v2.Session",
      "no.zarvo.openapi.auth.v2.UnlinkIdentityRequest",
      "no.zarvo.openapi.auth.v2.UnlinkIdentityResponse"},
     {"no.zarvo.openapi.auth.v2.ConfirmTFAResponse.ConfirmTFAStatus",
      "no.zarvo.openapi.auth.v2.Event.EventType", "no.zarvo.openapi.auth.v2.Session.SessionType"},
     {"no.zarvo.openapi.auth.v2.AuthService"}},
    {"no/zarvo/openapi/feature/v2/feature.v2.proto",
     {"no.zarvo.openapi.feature.v2.GetFeatureTogglesRequest",
      "no.zarvo.openapi.feature.v2.GetFeatureTogglesResponse",
      "no.zarvo.openapi.feature.v2.GetFeatureConfigRequest",
      "no.zarvo.openapi.feature.v2.GetFeatureConfigResponse"},
     {"no.zarvo.openapi.feature.v2.Feature"},
     {"no.zarvo.openapi.feature.v2.FeatureService"}},
    {"no/zarvo/openapi/geo/v1/geo.v1.proto",
     {"no.zarvo.openapi.geo.v1.GetCurrentCountryRequest",
      "no.zarvo.openapi.geo.v1.GetCurrentCountryResponse",
      "no.zarvo.openapi.geo.v1.GetLocationRequest", "no.zarvo.openapi.geo.v1.GetLocationResponse"},
     {},
     {"no.zarvo.openapi.geo.v1.GeoService"}},
    {"no/zarvo/openapi/event/v1/event.v1.proto",
     {"no.zarvo.openapi.event.v1.Interaction", "no.zarvo.openapi.event.v1.View",
      "no.zarvo.openapi.event.v1.State", "no.zarvo.openapi.event.v1.ClientEvent",
      "no.zarvo.openapi.event.v1.PublishResponse", "no.zarvo.openapi.event.v1.PhotoSubscription",
      "no.zarvo.openapi.event.v1.FilesSubscription",
      "no.zarvo.openapi.event.v1.CustomerSubscription",
      "no.zarvo.openapi.event.v1.SubscribeRequest", "no.zarvo.openapi.event.v1.Ping",
      "no.zarvo.openapi.event.v1.FailedDownload", "no.zarvo.openapi.event.v1.ServerEvent"},
     {"no.zarvo.openapi.event.v1.Interaction.Type", "no.zarvo.openapi.event.v1.View.Type",
      "no.zarvo.openapi.event.v1.State.FilesSorting",
      "no.zarvo.openapi.event.v1.State.FeatureToggle",
      "no.zarvo.openapi.event.v1.FailedDownload.Reason",
      "no.zarvo.openapi.event.v1.InteractionTarget"},
     {"no.zarvo.openapi.event.v1.EventService"}},
};

// Map entry types are generated for map fields and are not listed.
void Collect(const Descriptor* message, std::set<std::string>& messages,
             std::set<std::string>& enums) {
  // Returning before the insert keeps the synthetic type out of the set, which would otherwise
  // hold a name the table doesn't have. A field declared as map<string, string> labels, for
  // instance, gives its message a nested type called LabelsEntry.
  if (message->options().map_entry()) return;
  // The full name carries the package and the enclosing messages, so nested types with the same
  // short name stay apart: InProgress inside GetBackgroundJobResponse is stored with that
  // message's name in front.
  messages.insert(message->full_name());
  // Picks up only the enumerations declared directly in this message. Those at file level belong
  // to no message and are added by the caller.
  for (int i = 0; i < message->enum_type_count(); ++i) enums.insert(message->enum_type(i)->full_name());
  // Descends into nested messages with the same two sets, so one call covers the whole tree below
  // a message. For SettingsRef the first level adds SettingsRef.Notifications, and the call for
  // that message then adds the enumeration SettingsRef.Notifications.Type. The recursion ends at
  // messages that declare no nested types.
  for (int i = 0; i < message->nested_type_count(); ++i) Collect(message->nested_type(i), messages, enums);
}

// Builds the three sets of names from each registered file descriptor and compares them with the
// table. Equality works in both directions: a name listed here but absent from the schema fails,
// and so does a name the schema declares but the table lacks.
TEST(ProtoRegistration, EveryFileRegistersExactlyItsMessagesEnumsAndServices) {
  // The pool that generated code registers its descriptors in. It is owned by the protobuf
  // library, as are the descriptors it returns, so nothing obtained from it is deleted here.
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  for (const Schema& schema : kSchemas) {
    // Adds the schema's file name to any failure below, since the assertions themselves read the
    // same for each table entry.
    SCOPED_TRACE(schema.file);
    // Looks the file up by string alone. Naming a generated C++ type here would make the linker
    // pull in its object and hide the very thing being tested.
    const FileDescriptor* file = pool->FindFileByName(schema.file);
    // Stops the whole test at the first file that isn't found, because the pointer is dereferenced
    // just below. Schemas later in the table are then not examined in that run, so one missing
    // file can hide others.
    ASSERT_NE(file, nullptr) << "not registered";

    // Declared inside the loop so that each schema starts from empty sets; names carried over from
    // an earlier file would make the exact comparisons fail.
    std::set<std::string> messages, enums;
    // The file descriptor lists only top-level messages, so Collect is what reaches the nested
    // ones and the enumerations inside them.
    for (int i = 0; i < file->message_type_count(); ++i) Collect(file->message_type(i), messages, enums);
    // Adds the file-level enumerations to the same set that Collect has been filling, as the table
    // doesn't separate them from nested ones. For feedback.proto this loop finds Emotion.
    for (int i = 0; i < file->enum_type_count(); ++i) enums.insert(file->enum_type(i)->full_name());
    std::set<std::string> services;
    // Services can be declared only at file level, so a flat loop is enough and there is nothing
    // to descend into.
    for (int i = 0; i < file->service_count(); ++i) services.insert(file->service(i)->full_name());
    // These three are expectations rather than assertions, so a mismatch in one set doesn't
    // prevent the others, or the remaining schemas, from being reported in the same run.
    EXPECT_EQ(messages, schema.messages);
    EXPECT_EQ(enums, schema.enums);
    EXPECT_EQ(services, schema.services);
  }
}

// Goes from name to descriptor to prototype for each listed message, which shows that the
// generated class is linked in and not just its schema. Enumerations have no prototype, so for
// them the lookup by name is the whole check. Services are covered only by the test above.
TEST(ProtoRegistration, EveryMessageHasAGeneratedPrototypeAndEveryEnumIsFoundByName) {
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  // This factory serves the message classes compiled into the program. A DynamicMessageFactory
  // would not do in its place, as it can build a message from a descriptor alone and would succeed
  // without any generated class.
  auto* factory = google::protobuf::MessageFactory::generated_factory();
  for (const Schema& schema : kSchemas) {
    for (const std::string& name : schema.messages) {
      SCOPED_TRACE(name);
      // The search covers the whole pool by full name and doesn't consult schema.file. That a name
      // belongs to the right file is established by the comparison in the other test.
      const Descriptor* descriptor = pool->FindMessageTypeByName(name);
      // Has to end the test on failure, since GetPrototype needs a real descriptor.
      ASSERT_NE(descriptor, nullptr);
      // The prototype is the default instance of the generated class and is owned by the factory.
      // It must be neither changed nor deleted; code that wants a message of its own calls New()
      // on it.
      const google::protobuf::Message* prototype = factory->GetPrototype(descriptor);
      ASSERT_NE(prototype, nullptr);
      // Compares addresses, not contents. A pool holds one descriptor for each type, so equal
      // pointers mean that the prototype belongs to exactly the type that was looked up, rather
      // than to one that merely looks alike.
      EXPECT_EQ(prototype->GetDescriptor(), descriptor);
    }
    for (const std::string& name : schema.enums) {
      // The pointer is only tested and never dereferenced, so an expectation is enough and the
      // loop carries on past a missing name. The name is streamed into the message because no
      // trace is set up in this loop.
      EXPECT_NE(pool->FindEnumTypeByName(name), nullptr) << name;
    }
  }
}

}  // namespace
