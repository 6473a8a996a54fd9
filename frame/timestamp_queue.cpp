/*
 * Keeps records in arrival order on a singly linked list and answers which one is the latest due
 * at a given key. Nodes leaving the list go to a free list that Push draws on before it allocates,
 * so a steady flow of records soon stops touching the heap. The nested interface object works
 * directly on the outer object's lists and shares its reference count. That count is changed
 * atomically, but the list work takes no lock, so callers must serialize it.
 */
#include "frame/timestamp_queue.h"

#include "platform/heap.h"
#include "platform/interlocked.h"

#include <cstring>
#include <initializer_list>
#include <new>

namespace zkaudec {

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

namespace {

struct TimestampNode {
  TimestampNode* next;
  uint32_t key;
  uint32_t value;
  // followed by the payload
  uint8_t* Payload() { return reinterpret_cast<uint8_t*>(this + 1); }
};

// Whether `key` is at or after `at`, counting positions modulo 2^32.
bool NotAfter(uint32_t at, uint32_t key) { return int32_t(key - at) >= 0; }

class TimestampQueue final : public IUnknownPart {
 public:
  Result QueryInterface(const GUID& id, void** object) override {
    if (SameGuid(id, IID_ITimestampQueue)) return GetInterface(&queue_, object);
    if (object == nullptr) return E_POINTER;
    // The cast fixes which base address goes into the void pointer, since the caller will read it
    // back as that base.
    if (SameGuid(id, IID_IUnknown)) return GetInterface(static_cast<IUnknownPart*>(this), object);
    return E_NOINTERFACE;
  }
  int32_t AddRef() override { return InterlockedIncrement(&references_); }
  int32_t Release() override {
    const int32_t count = InterlockedDecrement(&references_);
    if (count < 1) {
      // The memory came from HeapAllocate with placement new, so the destructor is run by hand
      // before HeapFree; the returned count is a local because the members are gone by then.
      this->~TimestampQueue();
      HeapFree(this);
    }
    return count;
  }

 private:
  ~TimestampQueue() { FreeNodes(); }

  Result GetInterface(void* part, void** object) {
    if (object == nullptr) return E_POINTER;
    AddRef();
    *object = part;
    return S_OK;
  }

  void FreeNodes() {
    for (TimestampNode* list : {free_, head_}) {
      while (list != nullptr) {
        TimestampNode* next = list->next;
        HeapFree(list);
        list = next;
      }
    }
    free_ = head_ = tail_ = nullptr;
  }

  void Recycle(TimestampNode* node) {
    node->next = free_;
    free_ = node;
  }

  class Interface final : public ITimestampQueue {
   public:
    explicit Interface(TimestampQueue* owner) : owner_(owner) {}
    Result QueryInterface(const GUID& id, void** object) override { return owner_->QueryInterface(id, object); }
    int32_t AddRef() override { return owner_->AddRef(); }
    int32_t Release() override { return owner_->Release(); }

    Result SetPayloadSize(uint32_t bytes) override {
      // Nodes on both lists were allocated for the old size, and reusing one for a larger payload
      // would overrun it. Queued records are therefore lost on a change, while setting the same
      // size keeps them.
      if (bytes != owner_->payloadSize_) owner_->FreeNodes();
      owner_->payloadSize_ = bytes;
      return S_OK;
    }

    Result Push(uint32_t key, uint32_t value, const void* payload) override {
      TimestampQueue& q = *owner_;
      TimestampNode* node = q.free_;
      if (node != nullptr) {
        q.free_ = node->next;
      } else {
        const uint32_t room = q.payloadSize_ > 4 ? q.payloadSize_ : 4;
        void* block = HeapAllocate(sizeof(TimestampNode) + room);
        if (block == nullptr) return E_OUTOFMEMORY;
        node = new (block) TimestampNode{};
      }
      // A reused node still holds its free-list link, which would otherwise chain free nodes onto
      // the queue's end.
      node->next = nullptr;
      node->key = key;
      node->value = value;
      if (q.payloadSize_ != 0 && payload != nullptr) std::memcpy(node->Payload(), payload, q.payloadSize_);
      (q.tail_ != nullptr ? q.tail_->next : q.head_) = node;
      q.tail_ = node;
      return S_OK;
    }

    Result Find(uint32_t key, void* payload, bool consume) override {
      TimestampQueue& q = *owner_;
      // The signed difference survives wrapping: a head key of 0xFFFFFFF0 is due at 0x10, as the
      // difference is 0x20.
      if (q.head_ == nullptr || !NotAfter(q.head_->key, key)) return E_FAIL;
      // With keys 10, 20 and 30, asking for 25 answers 20, and consuming leaves only 30.
      TimestampNode* answer = q.head_;
      while (answer->next != nullptr && NotAfter(answer->next->key, key)) answer = answer->next;
      if (payload != nullptr && q.payloadSize_ != 0) std::memcpy(payload, answer->Payload(), q.payloadSize_);
      if (consume) {
        TimestampNode* rest = answer->next;
        for (TimestampNode* node = q.head_; node != rest;) {
          // Recycle overwrites the link, so the successor is read first.
          TimestampNode* next = node->next;
          q.Recycle(node);
          node = next;
        }
        q.head_ = rest;
        // A stale tail would make the next Push append to a recycled node and leave the head null.
        if (rest == nullptr) q.tail_ = nullptr;
      }
      return S_OK;
    }

    Result Clear() override {
      TimestampQueue& q = *owner_;
      while (q.head_ != nullptr) {
        TimestampNode* next = q.head_->next;
        q.Recycle(q.head_);
        q.head_ = next;
      }
      q.tail_ = nullptr;
      return S_OK;
    }

    int32_t HasEntries() override { return owner_->head_ != nullptr ? 1 : 0; }

   private:
    TimestampQueue* owner_;
  };

  int32_t references_ = 1;
  Interface queue_{this};
  uint32_t payloadSize_ = 0;
  TimestampNode* free_ = nullptr;
  TimestampNode* head_ = nullptr;
  TimestampNode* tail_ = nullptr;

  friend Result zkaudec::TimestampQueueCreate(const GUID&, void*, void*, const GUID&, void**);
};

}  // namespace

Result TimestampQueueCreate(const GUID& classId, void*, void*, const GUID& interfaceId, void** object) {
  if (!SameGuid(classId, CLSID_TimestampQueue)) return E_FAIL;
  void* block = HeapAllocate(sizeof(TimestampQueue));
  if (block == nullptr) return E_FAIL;
  auto* queue = new (block) TimestampQueue();
  const Result result = queue->QueryInterface(interfaceId, object);
  // Drops the construction reference: after a successful query the caller's one remains, and after
  // a failed one the count reaches zero and the object is freed.
  queue->Release();
  return result;
}

}  // namespace zkaudec
