// The view library as the page uses it: htm templates over preact, and its hooks.
import { h, render, createContext } from '../vendor/preact.mjs';
import htm from '../vendor/htm.mjs';

export const html = htm.bind(h);
export { h, render, createContext };
export { useState, useEffect, useRef, useMemo, useCallback, useContext, useLayoutEffect } from '../vendor/hooks.mjs';
