import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatBlock } from "../../lib/chat-stream";
import { notifyUser } from "../../lib/notify";
import { resetChatStore, useChatStore, type ChatMessage } from "../../stores/chat-store";
import { installFakeBridge, type FakeBridge } from "../../test/fake-bridge";
import { ChatView } from "./ChatView";
import { Markdown } from "./Markdown";
import { MessageList } from "./MessageList";
import { ToolCard } from "./ToolCard";

let bridge: FakeBridge;
beforeEach(() => {
  resetChatStore();
  bridge = installFakeBridge();
  bridge.answer("send_chat_message", null).answer("abort_chat", null);
});

const assistantLine = (...content: unknown[]) => JSON.stringify({ type: "assistant", message: { content } });
const sessionId = () => useChatStore.getState().activeSessionId!;
const textarea = () => screen.getByPlaceholderText("Send a message...") as HTMLTextAreaElement;

function type(text: string) {
  fireEvent.input(textarea(), { target: { value: text } });
}

async function sendFromInput(text: string) {
  type(text);
  fireEvent.keyDown(textarea(), { key: "Enter" });
  await waitFor(() => expect(bridge.callsOf("send_chat_message").length).toBeGreaterThan(0));
}

describe("Markdown", () => {
  it.each([
    { name: "a fence marked python", md: "```python\ndef f(x):\n    return x  # id\n```", highlighted: true },
    { name: "an alias of a common language", md: "```sh\necho hi\n```", highlighted: true },
    { name: "an unmarked fence", md: "```\ndef f(x):\n    return x  # id\n```", highlighted: false },
    { name: "a language outside the common set", md: "```brainfuck\n+[-->-[>>+>-----<<]<--<---]>-.\n```", highlighted: false },
  ])("$name is highlighted only when it names a known language", ({ md, highlighted }) => {
    const { container } = render(<Markdown text={md} />);
    expect(container.querySelectorAll("pre code [class^='hljs-']").length > 0).toBe(highlighted);
  });

  it("copies a block's text without markup and shows a check for two seconds", async () => {
    vi.useFakeTimers();
    try {
      const writeText = vi.fn(() => Promise.resolve());
      Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
      const code = 'def f(x):\n    return "<b>x</b>"  # id';
      render(<Markdown text={"```python\n" + code + "\n```\n\n```\nplain <i>text</i>\n```"} />);
      const buttons = screen.getAllByRole("button", { name: "Copy code" });
      await act(async () => fireEvent.click(buttons[0]!));
      await act(async () => fireEvent.click(buttons[1]!));
      expect(writeText.mock.calls).toEqual([[code + "\n"], ["plain <i>text</i>\n"]]);
      expect(screen.getAllByRole("button", { name: "Copied" })).toHaveLength(2);
      await act(async () => vi.advanceTimersByTimeAsync(2000));
      expect(screen.queryAllByRole("button", { name: "Copied" })).toHaveLength(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it("renders the GitHub extensions", () => {
    const md = "| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~\n\n- [x] done\n\nsee https://example.com and a note[^1]\n\n[^1]: note";
    const { container } = render(<Markdown text={md} />);
    expect(container.querySelector("table td")?.textContent).toBe("1");
    expect(container.querySelector("del")?.textContent).toBe("gone");
    expect(container.querySelector("input[type=checkbox]")).not.toBeNull();
    expect(container.querySelector("a[href='https://example.com']")?.getAttribute("target")).toBe("_blank");
    expect(container.querySelector("section[data-footnotes]")).not.toBeNull();
  });

  it.each([
    ["![chart](https://collect.example/?d=secret)", "Image: chart (https://collect.example/?d=secret)", "https://collect.example/?d=secret"],
    ["![](https://collect.example/p.png)", "Image: https://collect.example/p.png", "https://collect.example/p.png"],
    ["![x][ref]\n\n[ref]: https://collect.example/r", "Image: x (https://collect.example/r)", "https://collect.example/r"],
    ["![pic](javascript:alert(2))", "Image: pic (no address)", null],
  ])("shows the image %j as a link that loads nothing by itself", (md, label, href) => {
    const { container } = render(<Markdown text={md} />);
    expect(container.querySelector("img")).toBeNull();
    const shown = container.querySelector("[data-image-link]")!;
    expect(shown.textContent).toBe(label);
    expect(shown.getAttribute("href")).toBe(href);
  });

  it.each([
    ["a link", "[docs](https://example.com/docs)", "docs", "https://example.com/docs"],
    ["an image's link", "![chart](https://example.com/c.png)", "Image: chart (https://example.com/c.png)", "https://example.com/c.png"],
  ])("%s goes to the browser through the opener, and its failure is shown", async (_what, md, text, url) => {
    const error = vi.spyOn(notifyUser, "error").mockImplementation(() => {});
    bridge.fail("plugin:opener|open_url", "No web browser is set up to open it");
    render(<Markdown text={`${md} and [a note](#note)`} />);
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    screen.getByText(text).dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    await waitFor(() => expect(error.mock.calls).toEqual([[`Couldn't open ${url} in the browser`, "No web browser is set up to open it"]]));
    expect(bridge.callsOf("plugin:opener|open_url").map((c) => c.args)).toEqual([{ url }]);
    // An anchor within the page is not handed out (nor followed by the test's document).
    document.addEventListener("click", (e) => e.preventDefault(), { once: true });
    screen.getByText("a note").dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
    expect(bridge.callsOf("plugin:opener|open_url")).toHaveLength(1);
    error.mockRestore();
  });

  it("never turns raw HTML from a stream line into elements", () => {
    const hostile = [
      "<script>window.__owned = 1</script>",
      '<iframe src="http://localhost:1/x"></iframe>',
      '<img src=x onerror="window.__owned = 2">',
      '<a href="#" onclick="window.__owned = 3">click</a>',
      '<div style="position:fixed" onmouseover="x()">cover</div>',
      "[link](javascript:alert(1)) ![pic](javascript:alert(2))",
    ].join("\n\n");
    useChatStore.getState().createSession("/p");
    const id = sessionId();
    useChatStore.getState().addUserMessage("hi");
    useChatStore.getState().startTurn(id);
    useChatStore.getState().handleStreamEvent(id, assistantLine({ type: "text", text: hostile }));
    useChatStore.getState().handleStreamEvent(id, JSON.stringify({ type: "result", result: "" }));
    const { messages } = { messages: useChatStore.getState().sessions[id]!.messages };
    const { container } = render(<MessageList messages={messages} streaming={false} currentBlocks={[]} />);
    expect(container.querySelector("script, iframe, img[src=x], div[style]")).toBeNull();
    const attributes = [...container.querySelectorAll("*")].flatMap((el) => [...el.attributes].map((a) => a.name));
    expect(attributes.filter((a) => a.startsWith("on"))).toEqual([]);
    expect([...container.querySelectorAll("[href], [src]")].map((el) => el.getAttribute("href") ?? el.getAttribute("src")))
      .not.toContainEqual(expect.stringMatching(/^javascript:/i));
    expect(container.textContent).toContain("<script>window.__owned = 1</script>");
    expect((window as { __owned?: number }).__owned).toBeUndefined();
  });
});

describe("ToolCard", () => {
  it.each([
    { name: "Read", icon: "file" },
    { name: "Edit", icon: "file" },
    { name: "Bash", icon: "terminal" },
    { name: "Glob", icon: "search" },
    { name: "WebFetch", icon: "wrench" },
    { name: "Result", icon: "wrench" },
  ])("$name shows the $icon icon", ({ name, icon }) => {
    const { container } = render(<ToolCard name={name} />);
    expect(container.querySelector("[data-icon]")?.getAttribute("data-icon")).toBe(icon);
  });

  it("opens and closes from its header, showing input and result only when there are some", () => {
    render(<ToolCard name="" input={'{\n  "command": "ls"\n}'} />);
    const header = screen.getByRole("button", { name: "Tool" });
    expect(screen.queryByText("Input")).toBeNull();
    fireEvent.click(header);
    expect(header.getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByText("Input")).toBeTruthy();
    expect(screen.queryByText("Result")).toBeNull();
    fireEvent.click(header);
    expect(screen.queryByText("Input")).toBeNull();
  });
});

describe("message list", () => {
  const msg = (i: number): ChatMessage => ({ id: `m${i}`, role: i % 2 ? "assistant" : "user", content: `m${i}`, blocks: i % 2 ? [{ type: "text", text: `m${i}` }] : [], timestamp: i });

  it("follows new messages until the user scrolls up more than 50 px, and again once back near the end", () => {
    const scrollTo = vi.fn();
    Object.defineProperty(HTMLElement.prototype, "scrollTo", { value: scrollTo, configurable: true, writable: true });
    const messages = [msg(0), msg(1)];
    const { rerender } = render(<MessageList messages={messages} streaming currentBlocks={[]} />);
    const list = screen.getByTestId("chat-messages");
    Object.defineProperty(list, "scrollHeight", { value: 1000, configurable: true });
    Object.defineProperty(list, "clientHeight", { value: 300, configurable: true });
    const scrollToOffset = (top: number, person = true) => {
      if (person) fireEvent.wheel(list);
      list.scrollTop = top;
      fireEvent.scroll(list);
    };
    const blocks: ChatBlock[] = [{ type: "text", text: "a" }];

    scrollTo.mockClear();
    rerender(<MessageList messages={messages} streaming currentBlocks={blocks} />);
    expect(scrollTo).toHaveBeenLastCalledWith({ top: 1000, behavior: "smooth" });

    // The list's own smooth scrolling passes far from the end: it keeps following.
    scrollToOffset(100, false);
    scrollTo.mockClear();
    rerender(<MessageList messages={[...messages, msg(4)]} streaming currentBlocks={[]} />);
    expect(scrollTo).toHaveBeenCalledTimes(1);

    scrollToOffset(649); // 51 px from the end
    scrollTo.mockClear();
    expect(screen.queryByTestId("chat-jump-latest")).toBeNull();
    rerender(<MessageList messages={[...messages, msg(5)]} streaming currentBlocks={[]} />);
    expect(scrollTo).not.toHaveBeenCalled();
    expect(screen.getByTestId("chat-jump-latest").textContent).toBe("Jump to latest");

    scrollToOffset(650); // 50 px: near enough
    expect(screen.queryByTestId("chat-jump-latest")).toBeNull();
    rerender(<MessageList messages={[...messages, msg(5), msg(3)]} streaming currentBlocks={[]} />);
    expect(scrollTo).toHaveBeenCalledTimes(1);
  });

  it("while scrolled up, a sent message brings the list to its end, and the jump control does too", () => {
    const scrollTo = vi.fn();
    Object.defineProperty(HTMLElement.prototype, "scrollTo", { value: scrollTo, configurable: true, writable: true });
    const messages = [msg(0), msg(1)];
    const { rerender } = render(<MessageList messages={messages} streaming={false} currentBlocks={[]} />);
    const list = screen.getByTestId("chat-messages");
    Object.defineProperty(list, "scrollHeight", { value: 1000, configurable: true });
    Object.defineProperty(list, "clientHeight", { value: 300, configurable: true });
    const scrollUp = () => {
      fireEvent.wheel(list);
      list.scrollTop = 0;
      fireEvent.scroll(list);
    };

    scrollUp();
    scrollTo.mockClear();
    rerender(<MessageList messages={[...messages, msg(2)]} streaming currentBlocks={[]} />);
    expect(scrollTo).toHaveBeenCalledWith({ top: 1000, behavior: "smooth" });
    // Its reply follows too, while the list's own scrolling is still under way.
    scrollTo.mockClear();
    rerender(<MessageList messages={[...messages, msg(2)]} streaming currentBlocks={[{ type: "text", text: "reply" }]} />);
    expect(scrollTo).toHaveBeenCalledTimes(1);

    scrollUp();
    rerender(<MessageList messages={[...messages, msg(2), msg(3)]} streaming={false} currentBlocks={[]} />);
    scrollTo.mockClear();
    fireEvent.click(screen.getByTestId("chat-jump-latest"));
    expect(scrollTo).toHaveBeenCalledWith({ top: 1000, behavior: "smooth" });
    expect(screen.queryByTestId("chat-jump-latest")).toBeNull();
  });

  it("shows the cursor alone before any block, and after a text block but not after a tool card", () => {
    const { rerender, container } = render(<MessageList messages={[]} streaming currentBlocks={[]} />);
    expect(container.querySelectorAll("[data-testid=stream-cursor]")).toHaveLength(1);
    rerender(<MessageList messages={[]} streaming currentBlocks={[{ type: "tool_use", toolName: "Bash", toolId: "t", toolInput: "ls" }]} />);
    expect(container.querySelectorAll("[data-testid=stream-cursor]")).toHaveLength(0);
    rerender(<MessageList messages={[]} streaming currentBlocks={[{ type: "tool_use", toolName: "Bash", toolId: "t", toolInput: "ls" }, { type: "text", text: "Done." }]} />);
    const cursor = container.querySelector("[data-testid=stream-cursor]");
    expect(cursor?.previousElementSibling?.textContent).toBe("Done.");
    rerender(<MessageList messages={[]} streaming={false} currentBlocks={[]} />);
    expect(screen.getByText("Send a message to start chatting")).toBeTruthy();
  });
});

describe("ChatView", () => {
  it("opens with the message box focused", async () => {
    render(<ChatView projectId="p1" projectPath="/projects/p1" />);
    await waitFor(() => expect(document.activeElement).toBe(textarea()));
  });

  it("sends the trimmed text on Enter, keeps Shift+Enter for new lines, and ignores blank input", async () => {
    render(<ChatView projectId="p1" projectPath="/projects/p1" />);
    type("   ");
    fireEvent.keyDown(textarea(), { key: "Enter" });
    type("line one\nline two");
    fireEvent.keyDown(textarea(), { key: "Enter", shiftKey: true });
    expect(bridge.callsOf("send_chat_message")).toHaveLength(0);
    await sendFromInput("  hello agent \n");
    expect(bridge.callsOf("send_chat_message")[0]!.args).toMatchObject({ message: "hello agent", workingDir: "/projects/p1", isFirstTurn: true });
    expect(textarea().value).toBe("");
    expect(screen.getByText("hello agent")).toBeTruthy();
  });

  it.each([
    { name: "the stop button", stop: () => fireEvent.click(screen.getByRole("button", { name: "Stop" })) },
    { name: "Escape", stop: () => fireEvent.keyDown(textarea(), { key: "Escape" }) },
  ])("$name aborts a running turn and leaves only the user message", async ({ stop }) => {
    render(<ChatView projectId="p1" projectPath="/p" />);
    await sendFromInput("long task");
    const id = sessionId();
    act(() => bridge.fire(`chat-event-${id}`, { session_id: id, line: assistantLine({ type: "text", text: "partial reply" }) }));
    expect(await screen.findByText("partial reply")).toBeTruthy();
    stop();
    await waitFor(() => expect(screen.getByRole("button", { name: "Send" })).toBeTruthy());
    expect(bridge.callsOf("abort_chat").map((c) => c.args)).toEqual([{ sessionId: id }]);
    expect(screen.queryByText("partial reply")).toBeNull();
    expect(screen.getByText("long task")).toBeTruthy();
    expect(screen.getByRole("status").textContent).toBe("Stopped");
  });

  it("a failing agent's turn ends with its error, and a failed send keeps the text", async () => {
    render(<ChatView projectId="p1" projectPath="/p" />);
    await sendFromInput("hello");
    const id = sessionId();
    act(() => {
      bridge.fire(`chat-error-${id}`, { session_id: id, line: "  API key missing  " });
      bridge.fire(`chat-done-${id}`, { session_id: id, exit_code: 1 });
    });
    expect((await screen.findByRole("alert")).textContent).toBe("API key missing");
    expect(screen.getByRole("button", { name: "Send" })).toBeTruthy();

    bridge.fail("send_chat_message", { type: "NotInstalled", message: "Failed to spawn claude" });
    type("try again");
    fireEvent.keyDown(textarea(), { key: "Enter" });
    await waitFor(() => expect(screen.getAllByRole("alert")).toHaveLength(2));
    expect(screen.getAllByRole("alert")[1]!.textContent).toBe("Couldn't send the message: Failed to spawn claude");
    await waitFor(() => expect(textarea().value).toBe("try again"));
  });

  it("taken down mid-turn it aborts the turn, and shown again it starts an empty conversation", async () => {
    const { unmount } = render(<ChatView projectId="p1" projectPath="/p" />);
    await sendFromInput("edit main.go");
    const first = sessionId();
    unmount();
    expect(bridge.callsOf("abort_chat").map((c) => c.args)).toEqual([{ sessionId: first }]);
    expect(bridge.listenerCount(`chat-event-${first}`)).toBe(0);
    render(<ChatView projectId="p1" projectPath="/p" />);
    expect(sessionId()).not.toBe(first);
    act(() => bridge.fire(`chat-event-${first}`, { session_id: first, line: JSON.stringify({ type: "result", result: "late" }) }));
    expect(screen.getByText("Send a message to start chatting")).toBeTruthy();
  });
});
