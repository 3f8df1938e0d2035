// Messages of the cloud API's catalogue, filled through the generated API,
// encode to bytes worked out by hand from their schemas' field numbers and
// types, and decode back to equal messages.
#include <gtest/gtest.h>

#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>

#include <functional>
#include <memory>
#include <string>

#include "no/zarvo/openapi/file/file.v2.pb.h"
#include "no/zarvo/openapi/photo/v2/collection.v2.pb.h"
#include "no/zarvo/openapi/subscription/payment.v2.pb.h"
#include "testing/hex.h"

namespace {

namespace file = no::zarvo::openapi::file::v2;
namespace photo = no::zarvo::openapi::photo::v2;
namespace subscription = no::zarvo::openapi::subscription::v2;
using testing_support::Hex;

std::unique_ptr<google::protobuf::Message> MaskedPhoto() {
  auto response = std::make_unique<photo::GetCollectionPhotosMaskedResponse>();
  auto* p = response->mutable_photo();
  p->mutable_ref()->set_md5("m");
  p->set_md5("m");
  p->set_file_size(5);
  p->set_thumb_hash("");
  response->set_comment_item_id("c");
  return response;
}

std::unique_ptr<google::protobuf::Message> MaskedEmptyComment() {
  auto response = std::make_unique<photo::GetCollectionPhotosMaskedResponse>();
  response->set_comment_item_id("");
  return response;
}

std::unique_ptr<google::protobuf::Message> FolderListing() {
  auto response = std::make_unique<file::ListFolderResponse>();
  response->mutable_folder()->set_name("Docs");
  response->mutable_folder()->set_path("/Docs");
  auto* a = response->add_children()->mutable_file();
  a->set_name("a.txt");
  a->set_size(3);
  response->add_children()->mutable_folder()->set_name("b");
  return response;
}

std::unique_ptr<google::protobuf::Message> SubscriptionOrder() {
  auto order = std::make_unique<subscription::Order>();
  order->set_order_number("N1");
  order->set_status(subscription::Order::COMPLETED);
  order->set_price_cents(100);
  order->set_credit_used_cents(-1);
  order->set_status_localized("x");
  auto* item = order->add_order_items();
  item->set_product_code("p");
  item->set_quantity(2);
  return order;
}

std::unique_ptr<google::protobuf::Message> PlacedOrder() {
  auto request = std::make_unique<subscription::PlaceOrderRequest>();
  request->set_product_code("p");
  request->set_subscription_interval(subscription::YEARLY);
  request->mutable_vipps()->set_redirect_url("u");
  return request;
}

TEST(CatalogueRoundTrip, MessagesEncodeToTheHandComputedBytesAndDecodeBackEqual) {
  const struct {
    const char* name;
    std::function<std::unique_ptr<google::protobuf::Message>()> make;
    std::string hex;
  } cases[] = {
      // photo (1) { md5 (2), ref (4) { md5 (1) }, file_size (8), thumb_hash (22, key b2 01, present although
      // empty) }, comment_item_id (2): fields go out in number order, not declaration order.
      {"a masked photo", MaskedPhoto,
       "0a0d" "12016d" "22030a016d" "4005" "b20100"
       "120163"},
      {"an optional field set to its default is sent", MaskedEmptyComment, "1200"},
      // folder (1) { name (1), path (2) }, children (2) { file (2) { name (1), size (6) } },
      // children (2) { folder (1) { name (1) } }.
      {"a file listing", FolderListing,
       "0a0d" "0a04446f6373" "12052f446f6373"
       "120b" "1209" "0a05612e747874" "3003"
       "1205" "0a03" "0a0162"},
      // order_number (1), status (3) COMPLETED 4, price_cents (9), credit_used_cents (11) -1 in ten bytes,
      // status_localized (19, key 9a 01), order_items (100, key a2 06) { product_code (1), quantity (3) }.
      {"a subscription order", SubscriptionOrder,
       "0a024e31" "1804" "4864" "58ffffffffffffffffff01" "9a010178"
       "a20605" "0a0170" "1802"},
      // product_code (1), subscription_interval (2) YEARLY 2, vipps (11, of the oneof) { redirect_url (1) }.
      {"a subscription order placed", PlacedOrder, "0a0170" "1002" "5a03" "0a0175"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto message = c.make();
    std::string wire;
    ASSERT_TRUE(message->SerializeToString(&wire));
    EXPECT_EQ(Hex(wire), c.hex);

    const std::unique_ptr<google::protobuf::Message> decoded(message->New());
    ASSERT_TRUE(decoded->ParseFromString(wire));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*decoded, *message))
        << decoded->DebugString();
  }
}

}  // namespace
