"""The chat's verbs and the document actions: record, capture, file, act, reminder-card, reports,
and the skills that file the person's words into a report or decision."""

import contextlib
import datetime
import json
import os
import sys

from runner_base import (MAX_INPUT_BYTES, Refused, answer, claude_page, folder_of, load_engine, load_engine_part,
                         status_line)


# ---------------------------------------------------------------------------------------------
# The chat's verbs: the day's record, captures and their filing, report read-backs, and the cards
# the runner offers. Every token and id is checked by the engine before it names a file.


def chat_parts(opts, folder):
    engine = load_engine(opts, folder)
    sys.modules["velmor_engine"] = engine
    return engine, load_engine_part(opts, folder, "chat")


def read_input(what):
    raw = sys.stdin.buffer.read(MAX_INPUT_BYTES + 1)
    if len(raw) > MAX_INPUT_BYTES:
        raise Refused(what + " is too long")
    return raw


def verb_record(opts, _key, words):
    """record show DAY --json | record forget TOKEN."""
    folder, rest = folder_of(words)
    engine, chat = chat_parts(opts, folder)
    try:
        if len(rest) == 3 and rest[0] == "show" and rest[2] == "--json":
            shown = chat.record_show(engine, folder, rest[1])
            # The day's load is when waiting reports are looked for again.
            with contextlib.suppress(engine.EngineError, OSError):
                load_engine_part(opts, folder, "reports").refresh(engine, folder)
            return answer(shown)
        if len(rest) == 2 and rest[0] == "forget":
            chat.record_forget(engine, folder, rest[1])
            return status_line("RESULT", json.dumps({"exit": 0, "status": "ok"}))
    except engine.EngineError as error:
        raise Refused(str(error))
    except OSError as error:
        raise Refused("the record could not be written (" + (error.strerror or str(error)) + ")")
    raise Refused("record takes show, a day and --json, or forget and a token")


def verb_capture(opts, _key, words):
    """capture [--hint idea|file], the text on standard input, kept exactly as typed."""
    folder, rest = folder_of(words)
    hint = None
    if len(rest) == 2 and rest[0] == "--hint":
        hint = rest[1]
    elif rest:
        raise Refused("capture takes only --hint and a hint")
    engine, chat = chat_parts(opts, folder)
    try:
        text = chat.read_text(engine, read_input("the text"), "the text")
        return answer(chat.capture(engine, folder, text, hint))
    except engine.EngineError as error:
        # The app reads the reason from the reply as well as from the refusal.
        answer({"saved": False, "error": str(error)})
        raise Refused(str(error))
    except OSError as error:
        raise Refused("the note could not be written (" + (error.strerror or str(error)) + ")")


FILE_SECONDS = 300
NO_CHANGES = ["--disallowedTools", "Bash Edit MultiEdit Write NotebookEdit WebFetch WebSearch"]


def verb_file(opts, key, words):
    """file MSG: files a saved capture. An idea goes to ideas/; anything else goes where the AI
    says, among the data folder's own folders, or gets the AI's answer when it was a question.
    The AI only names the place: the engine moves the note."""
    folder, rest = folder_of(words)
    if len(rest) != 1:
        raise Refused("file needs one message id")
    engine, chat = chat_parts(opts, folder)
    try:
        started = chat.filing_start(engine, folder, rest[0])
        if started[0] == "answer":
            return answer(started[1])
        _, meta, path, text = started
        if meta.get("hint") == "idea":
            return answer(chat.file_into(engine, folder, meta, path, chat.IDEAS))
        said = claude_page(opts, key, folder, chat.filing_prompt(text, chat.homes(engine, folder)),
                           echo=False, extra=NO_CHANGES)
        read = chat.read_filing_answer(said)
        if read is None:
            return answer({"error": "The AI did not name a folder for it."})
        if read[0] == "answer":
            return answer(chat.answer_capture(engine, folder, meta, read[1]))
        return answer(chat.file_into(engine, folder, meta, path, read[1]))
    except engine.EngineError as error:
        return answer({"error": str(error)})
    except OSError as error:
        return answer({"error": "The note could not be moved (" + (error.strerror or str(error)) + ")."})


def verb_act(opts, key, words):
    """act TOKEN [--when-free]: a project card's action. Making a plan runs the AI now, or, with
    --when-free, once no other job holds the folder; starting work from a card is refused plainly."""
    folder, rest = folder_of(words)
    if not rest or len(rest) > 2 or (len(rest) == 2 and rest[1] != "--when-free"):
        raise Refused("act takes a card's token and optionally --when-free")
    when_free = len(rest) == 2
    engine, chat = chat_parts(opts, folder)
    try:
        offered = chat.card(engine, folder, rest[0], ("make-plan", "start-work"))
        if offered["card"] == "start-work":
            raise Refused("this runner cannot start work from a card yet; update Velmor")
        project = offered.get("project")
        place = chat.project_place(engine, folder, project)
        with engine.folder_lock(folder, wait=when_free) as held:
            if not held:
                return answer({"refused": True,
                               "line": "Velmor is busy with another job; the plan can wait until it is free."})
            plan = claude_page(opts, key, folder, chat.plan_prompt(project, place), echo=False, extra=NO_CHANGES)
            chat.write_plan(engine, folder, project, plan)
        chat.use_card(engine, folder, rest[0])
        follow = chat.offer_card(engine, folder, {"card": "start-work", "project": project, "text": plan.strip()})
        return answer({"line": "Plan made for " + project + ".", "card": follow})
    except engine.EngineError as error:
        raise Refused(str(error))
    except OSError as error:
        raise Refused("the plan could not be written (" + (error.strerror or str(error)) + ")")


def verb_reminder_card(opts, _key, words):
    """reminder-card TOKEN: sets the reminder that a card offered."""
    folder, rest = folder_of(words)
    if len(rest) != 1:
        raise Refused("reminder-card needs one card token")
    engine, chat = chat_parts(opts, folder)
    jobs = load_engine_part(opts, folder, "jobs")
    try:
        return answer(chat.reminder_card(engine, jobs, folder, rest[0]))
    except engine.EngineError as error:
        raise Refused(str(error))
    except OSError as error:
        raise Refused("jobs.json could not be written (" + (error.strerror or str(error)) + ")")


def verb_reports(opts, _key, words):
    """reports show PATH --json | reports readback TOKEN, the words on standard input."""
    folder, rest = folder_of(words)
    engine, chat = chat_parts(opts, folder)
    reports = load_engine_part(opts, folder, "reports")
    try:
        if len(rest) == 3 and rest[0] == "show" and rest[2] == "--json":
            return answer(reports.show(engine, folder, rest[1]))
        if len(rest) == 2 and rest[0] == "readback":
            return answer(reports.readback(engine, chat, folder, rest[1], read_input("the read-back")))
    except engine.EngineError as error:
        raise Refused(str(error))
    except OSError as error:
        raise Refused("the read-back could not be written (" + (error.strerror or str(error)) + ")")
    raise Refused("reports takes show, a path and --json, or readback and a token")


# ---------------------------------------------------------------------------------------------
# The document actions: the person's words on standard input, filed into the report or decision
# they answer. Ids are checked by the engine before they name a file.


def doc_parts(opts, folder):
    engine, chat = chat_parts(opts, folder)
    return engine, chat, load_engine_part(opts, folder, "docs")


def doc_options(rest, name, answers=None):
    """The id of "--for ID [--as ANSWER] --words", and the answer when the skill takes one."""
    shape = ["--for", None] + (["--as", None] if answers else []) + ["--words"]
    if len(rest) != len(shape) or any(want is not None and want != got for want, got in zip(shape, rest)):
        raise Refused("skill " + name + " takes --for ID" + (" --as ANSWER" if answers else "")
                      + " --words, with the words on standard input")
    if answers and rest[3] not in answers:
        raise Refused("skill " + name + " answers " + " or ".join(answers))
    return rest[1], (rest[3] if answers else None)


def doc_words(engine, chat, may_be_blank=False):
    raw = read_input("the words")
    if may_be_blank and not raw.strip():
        return ""
    return chat.read_text(engine, raw, "the words")


def doc_skill(opts, folder, work):
    engine, chat, docs = doc_parts(opts, folder)
    try:
        return answer({"text": work(engine, chat, docs, datetime.date.today())})
    except engine.EngineError as error:
        raise Refused(str(error))
    except OSError as error:
        raise Refused("the file could not be written (" + (error.strerror or str(error)) + ")")


def skill_read_back(opts, _key, folder, rest):
    """skill read-back --for ID --words: fills the report's read-back section with the words."""
    doc_id, _ = doc_options(rest, "read-back")

    def work(engine, chat, docs, today):
        if not docs.valid_readback_id(doc_id):
            raise engine.EngineError("a report's id is four digits, maybe with a capital letter")
        words = doc_words(engine, chat)
        path = docs.readback(engine, folder, doc_id, words, today)
        with contextlib.suppress(engine.EngineError, OSError):
            load_engine_part(opts, folder, "reports").mark_read(engine, folder, path)
        chat.add_line(engine, folder, "readback", "user", words,
                      {"report": os.path.relpath(path, engine.data_dir(folder))})
        return "Read back."
    doc_skill(opts, folder, work)


def skill_accept(opts, _key, folder, rest):
    """skill accept --for ID --as accept|reject --words: answers a proposed decision."""
    doc_id, as_ = doc_options(rest, "accept", ("accept", "reject"))

    def work(engine, chat, docs, today):
        if not docs.valid_decision_id(doc_id):
            raise engine.EngineError("a decision's id is four digits")
        return docs.accept(engine, folder, doc_id, as_, doc_words(engine, chat), today)[1]
    doc_skill(opts, folder, work)


def skill_revisit(opts, key, folder, rest):
    """skill revisit --for ID --as still-right|change-it --words: an accepted decision at its review.
    A change has Claude Code draft the new decision, which waits for the person's answer."""
    doc_id, as_ = doc_options(rest, "revisit", ("still-right", "change-it"))

    def work(engine, chat, docs, today):
        if not docs.valid_decision_id(doc_id):
            raise engine.EngineError("a decision's id is four digits")
        words = doc_words(engine, chat, may_be_blank=as_ == "still-right")
        if as_ == "still-right":
            return docs.still_right(engine, folder, doc_id, words, today)[1]
        _, text = docs.change_start(engine, folder, doc_id)
        draft = claude_page(opts, key, folder, docs.change_prompt(text, words), echo=False, extra=NO_CHANGES)
        new_id = docs.change_finish(engine, folder, doc_id, words, draft, today)
        return "Change filed; the new decision " + new_id + " waits for your answer."
    doc_skill(opts, folder, work)


def skill_idea(opts, _key, folder, rest):
    """skill idea --words: keeps the words as a note in ideas/."""
    if rest != ["--words"]:
        raise Refused("skill idea takes --words, with the words on standard input")

    def work(engine, chat, docs, today):
        saved = chat.capture(engine, folder, doc_words(engine, chat), "idea")
        started = chat.filing_start(engine, folder, saved["msg"])
        if started[0] != "file":
            raise engine.EngineError("the idea was saved to your inbox but could not be filed")
        chat.file_into(engine, folder, started[1], started[2], chat.IDEAS)
        return "Saved to your ideas."
    doc_skill(opts, folder, work)


def skill_file_this(opts, key, folder, rest):
    """skill file-this --words: keeps the words in the inbox, then files them where the AI says."""
    if rest != ["--words"]:
        raise Refused("skill file-this takes --words, with the words on standard input")

    def work(engine, chat, docs, today):
        saved = chat.capture(engine, folder, doc_words(engine, chat), "file")
        started = chat.filing_start(engine, folder, saved["msg"])
        if started[0] != "file":
            return "Saved to your inbox."
        _, meta, path, text = started
        said = claude_page(opts, key, folder, chat.filing_prompt(text, chat.homes(engine, folder)),
                           echo=False, extra=NO_CHANGES)
        read = chat.read_filing_answer(said)
        if read is None:
            return "Saved to your inbox; the AI did not name a folder for it."
        if read[0] == "answer":
            chat.answer_capture(engine, folder, meta, read[1])
            return read[1]
        return chat.file_into(engine, folder, meta, path, read[1])["where"]
    doc_skill(opts, folder, work)
