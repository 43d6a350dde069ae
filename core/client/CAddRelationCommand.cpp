/*
 * Carries one conversation's target and category into an "addRelation" query sent with QoS 0, and
 * only logs when it ends; SetArgs must run before Encode.
 */
#include "core/client/CAddRelationCommand.h"

#include "core/client/ArgumentRecords.h"
#include "core/transport/CoreLog.h"

namespace KovoCloud {

void CAddRelationCommand::SetArgs(void* record) {
  auto* args = static_cast<CAddRelationArgs*>(record);
  if (args == nullptr) return;
  targetId_ = args->targetId;
  category_ = args->category;
  // Once its fields are copied, the record is freed here.
  delete args;
}

void CAddRelationCommand::Encode() {
  CProtoMessage body = NewBody("com.kcloud.sdk.RelationsInput");
  if (!body.IsValid()) return EndUnsent();
  body.SetInt("type", category_);
  SendAsQuery("addRelation", targetId_, 0, true, body);
}

void CAddRelationCommand::Notify() {
  KV_CLOG("CAddRelationCommand, Notify\n");
  delete this;
}

}  // namespace KovoCloud
