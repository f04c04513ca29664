import { describe, expect, it } from "vitest";
import { contentChanged, FOLLOWING, scrolled, SCROLLED_UP_PX, type FollowState } from "./chat-follow";

const up: FollowState = { following: false, unseen: false };
const upUnseen: FollowState = { following: false, unseen: true };

describe("chat follow rule", () => {
  it.each([
    { name: "the person scrolls up", state: FOLLOWING, distance: 400, byPerson: true, next: up },
    { name: "smooth scrolling passes far from the end", state: FOLLOWING, distance: 400, byPerson: false, next: FOLLOWING },
    { name: "the person scrolls within reach of the end", state: FOLLOWING, distance: SCROLLED_UP_PX, byPerson: true, next: FOLLOWING },
    { name: "the person scrolls back to the end", state: upUnseen, distance: 0, byPerson: true, next: FOLLOWING },
    { name: "scrolled up with unseen content, still away", state: upUnseen, distance: 200, byPerson: true, next: upUnseen },
  ])("scroll: $name", ({ state, distance, byPerson, next }) => {
    expect(scrolled(state, distance, byPerson)).toEqual(next);
  });

  it.each([
    { name: "following, content follows", state: FOLLOWING, sent: false, next: FOLLOWING },
    { name: "scrolled up, new content is unseen", state: up, sent: false, next: upUnseen },
    { name: "scrolled up, a sent message follows again", state: upUnseen, sent: true, next: FOLLOWING },
  ])("content: $name", ({ state, sent, next }) => {
    expect(contentChanged(state, sent)).toEqual(next);
  });

  it("follows a whole turn sent while scrolled up: the reply, a failure line, the end", () => {
    let state = scrolled(FOLLOWING, 800, true);
    state = contentChanged(state, true);
    for (let i = 0; i < 3; i++) state = contentChanged(state, false);
    expect(state).toEqual(FOLLOWING);
  });
});
