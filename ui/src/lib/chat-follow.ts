// Whether the chat's list follows its end. It follows until the person scrolls away from the
// end, and again once they scroll back, send a message or jump to the latest. New content
// that arrives while it does not follow is marked as unseen until the end is in view.

/** Further than this from the end, the list counts as scrolled up. */
export const SCROLLED_UP_PX = 50;

export type FollowState = { following: boolean; unseen: boolean };

export const FOLLOWING: FollowState = { following: true, unseen: false };

/**
 * A scroll to `distance` px from the end. Only the person's own scrolling stops the following:
 * the list's smooth scrolling passes through positions far from the end too.
 */
export function scrolled(state: FollowState, distance: number, byPerson: boolean): FollowState {
  const atEnd = distance <= SCROLLED_UP_PX;
  if (atEnd) return FOLLOWING;
  return byPerson ? { ...state, following: false } : state;
}

/** The list's content changed; `sent` when the change is a message the person just sent. */
export function contentChanged(state: FollowState, sent: boolean): FollowState {
  if (sent || state.following) return FOLLOWING;
  return { following: false, unseen: true };
}
