/*
 * Starts event threads and hands out thread references. NewThread records each thread it starts in
 * started_ under mutex_. GetMainThread returns main_ and GetCurrentThread returns the calling
 * thread, each with one added reference for the caller. ShutdownThreads takes the whole list and
 * shuts each thread down.
 */
#include "runtime/core/ThreadManager.h"

namespace vantu {

nsresult ThreadManager::NewThread(uint32_t, uint32_t stackSize, nsIThread** result) {
  if (result == nullptr) return NS_ERROR_NULL_POINTER;
  ComPtr<EventThread> thread = EventThread::Start(stackSize);
  if (!thread) return NS_ERROR_FAILURE;
  {
    MutexLock lock(&mutex_);
    // Threads already ended need no keeping.
    std::vector<ComPtr<EventThread>> running;
    // Rebuilding the list on each start drops threads that have already ended, so started_ does
    // not grow with dead entries.
    for (auto& t : started_) {
      if (!t->HasEnded()) running.push_back(t);
    }
    running.push_back(thread);
    started_.swap(running);
  }
  *result = thread.forget();
  return NS_OK;
}

nsresult ThreadManager::GetMainThread(nsIThread** result) {
  if (result == nullptr) return NS_ERROR_NULL_POINTER;
  main_->AddRef();
  *result = main_.get();
  return NS_OK;
}

nsresult ThreadManager::GetCurrentThread(nsIThread** result) {
  if (result == nullptr) return NS_ERROR_NULL_POINTER;
  EventThread* current = EventThread::Current();
  *result = nullptr;
  if (current == nullptr) return NS_ERROR_NOT_AVAILABLE;
  current->AddRef();
  *result = current;
  return NS_OK;
}

nsresult ThreadManager::GetIsMainThread(bool* result) {
  if (result == nullptr) return NS_ERROR_NULL_POINTER;
  *result = EventThread::Current() == main_.get();
  return NS_OK;
}

void ThreadManager::ShutdownThreads() {
  std::vector<ComPtr<EventThread>> threads;
  {
    MutexLock lock(&mutex_);
    threads.swap(started_);
  }
  // Shutdown is called outside the lock, so a thread started during this loop lands in the emptied
  // started_ and is not shut down here.
  for (auto& thread : threads) thread->Shutdown();
}

}  // namespace vantu
