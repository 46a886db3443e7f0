// The AI chat: one subject and its conversation at a time, for the whole page. Every reply
// is tagged with the subject it was asked for: one that arrives after the user moved on is
// kept with its own conversation and never shown under another subject's name.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { api } from '../api.js';
import { useSessionStore } from './session.js';

const SIGNIN_CODES = new Set(['unauthorized', 'session_expired']);
const keyOf = (kind, id) => `${kind}\n${id}`;

export const useChatStore = defineStore('chat', () => {
  const session = useSessionStore();

  const subjectKind = ref('');
  const subjectId = ref('');
  const subjectName = ref('');
  // The size the screen shows for a file or folder subject (null when it shows none): the
  // facts that the AI is given carry the same figure.
  const subjectBytes = ref(null);
  // The advice the screen shows beside a file or folder ({label, reason}), or null.
  const subjectAdvice = ref(null);
  const conversation = ref(null);
  // The program's own conclusion about the open subject ({label, what, stance}), as the back
  // end gave it with the conversation: the chat shows it beside every answer.
  const conclusion = ref(null);
  const loading = ref(false);
  const error = ref('');
  const skipped = ref('');
  // The subjects with a question on its way; `sending` is about the open subject. Each
  // question is shown at once, marked as sending, until its answer brings the conversation.
  const sendingKeys = ref([]);
  const pendingQuestions = ref({});

  const currentKey = () => keyOf(subjectKind.value, subjectId.value);
  const messages = computed(() => (Array.isArray(conversation.value?.messages) ? conversation.value.messages : []));
  const hasConversation = computed(() => messages.value.length > 0);
  const sending = computed(() => sendingKeys.value.includes(currentKey()));
  const pendingQuestion = computed(() => pendingQuestions.value[currentKey()] ?? '');

  // The conversations that answers brought back, by subject, and how many answers each
  // subject has had: an open that started before an answer came must not replace it.
  const known = new Map();
  const conclusions = new Map();
  const answered = new Map();
  const conclusionOf = (reply) =>
    typeof reply?.conclusion?.label === 'string' && reply.conclusion.label
      ? { label: reply.conclusion.label, what: String(reply.conclusion.what ?? ''), stance: String(reply.conclusion.stance ?? '') }
      : null;
  let openCall = 0;

  async function openFor(kind, id, name, bytes = null, advice = null) {
    const size = Number.isFinite(bytes) ? bytes : null;
    const shown = typeof advice?.label === 'string' ? { label: advice.label, reason: String(advice.reason ?? '') } : null;
    if (kind === subjectKind.value && id === subjectId.value && conversation.value) {
      const adviceChanged = (shown?.label ?? '') !== (subjectAdvice.value?.label ?? '');
      subjectName.value = name;
      subjectBytes.value = size;
      subjectAdvice.value = shown;
      // The conversation stays; only a conclusion on screen that changed (an analysis the
      // AI made stricter) is asked for again.
      if (adviceChanged) refreshConclusion(kind, id, shown);
      return;
    }
    const key = keyOf(kind, id);
    subjectKind.value = kind;
    subjectId.value = id;
    subjectName.value = name;
    subjectBytes.value = size;
    subjectAdvice.value = shown;
    conversation.value = known.get(key) ?? null;
    conclusion.value = conclusions.get(key) ?? null;
    error.value = '';
    skipped.value = '';
    loading.value = true;
    const call = ++openCall;
    const answersBefore = answered.get(key) ?? 0;
    try {
      const reply = await api.chatOpen(session.optionalToken(), kind, id, shown);
      const told = conclusionOf(reply);
      if (told) conclusions.set(key, told);
      if (call === openCall && told) conclusion.value = told;
      if (call === openCall && (answered.get(key) ?? 0) === answersBefore) conversation.value = reply;
    } catch (e) {
      if (call === openCall) {
        conversation.value = null;
        error.value = e?.message ?? '';
      }
    } finally {
      if (call === openCall) loading.value = false;
    }
  }

  async function refreshConclusion(kind, id, shown) {
    const key = keyOf(kind, id);
    try {
      const told = conclusionOf(await api.chatOpen(session.optionalToken(), kind, id, shown));
      if (!told) return;
      conclusions.set(key, told);
      if (currentKey() === key) conclusion.value = told;
    } catch {
      // The conclusion shown stays the one the last reply carried.
    }
  }

  // Sends one question about the open subject; true when the AI answered it.
  async function send(text) {
    const message = typeof text === 'string' ? text.trim() : '';
    if (!message || sending.value || !subjectKind.value || !subjectId.value) return false;
    if (!session.isAuthenticated) {
      skipped.value = 'signin_required';
      return false;
    }
    const kind = subjectKind.value;
    const id = subjectId.value;
    const key = keyOf(kind, id);
    const isOpen = () => currentKey() === key;
    sendingKeys.value = [...sendingKeys.value, key];
    pendingQuestions.value = { ...pendingQuestions.value, [key]: message };
    error.value = '';
    skipped.value = '';
    let answeredNow = false;
    try {
      const reply = await api.chatSend(session.optionalToken(), kind, id, message, subjectBytes.value, subjectAdvice.value);
      if (reply?.conversation) {
        known.set(key, reply.conversation);
        answered.set(key, (answered.get(key) ?? 0) + 1);
      }
      const told = conclusionOf(reply);
      if (told) conclusions.set(key, told);
      if (isOpen()) {
        if (reply?.conversation) conversation.value = reply.conversation;
        if (told) conclusion.value = told;
        if (reply?.ok !== true) skipped.value = reply?.aiSkipped || 'ai_failed';
      }
      answeredNow = reply?.ok === true;
    } catch (e) {
      if (isOpen()) {
        if (SIGNIN_CODES.has(e?.code)) skipped.value = 'signin_required';
        else error.value = e?.message ?? '';
      }
    } finally {
      const i = sendingKeys.value.indexOf(key);
      if (i >= 0) sendingKeys.value = sendingKeys.value.filter((_, j) => j !== i);
      const { [key]: _done, ...rest } = pendingQuestions.value;
      pendingQuestions.value = rest;
    }
    return answeredNow;
  }

  return {
    subjectKind,
    subjectId,
    subjectName,
    subjectBytes,
    subjectAdvice,
    conversation,
    conclusion,
    loading,
    error,
    skipped,
    sendingKeys,
    messages,
    hasConversation,
    sending,
    pendingQuestion,
    openFor,
    send,
  };
});
